// What every resource module works with.
#pragma once

#include <string>

#include "db.h"
#include "event_hub.h"
#include "options.h"
#include "sign_in_gate.h"

namespace ledger {

struct Services {
  Database& db;
  EventHub& hub;
  const Options& options;
  SignInGate& sign_in;

  // Called after a change has been committed.
  void announce(const std::string& resource) { hub.publish(resource); }
};

}  // namespace ledger
