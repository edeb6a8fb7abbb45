// The whole service: data dir, database, routes and the HTTP server.
#pragma once

#include <memory>

#include "options.h"

namespace ledger {

class LedgerService {
 public:
  // Opens (or creates) the data dir and database; throws on failure.
  explicit LedgerService(Options options);
  ~LedgerService();
  LedgerService(const LedgerService&) = delete;
  LedgerService& operator=(const LedgerService&) = delete;

  // Binds the listening socket (port 0 picks a free one) and answers the port.
  int bind();
  // Serves until stop(); call bind() first.
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ledger
