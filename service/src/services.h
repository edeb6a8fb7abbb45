// What every resource module works with.
#pragma once

#include <string>

#include "db.h"
#include "event_hub.h"
#include "options.h"

namespace ledger {

struct Services {
  Database& db;
  EventHub& hub;
  const Options& options;

  // Called after a change has been committed.
  void announce(const std::string& resource) { hub.publish(resource); }
};

}  // namespace ledger
