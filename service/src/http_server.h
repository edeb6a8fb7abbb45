// The listening socket and the connections: carries requests to the router.
#pragma once

#include <memory>

#include "http_api.h"
#include "options.h"

namespace ledger {

class HttpServer {
 public:
  explicit HttpServer(const Options& options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the listening socket (port 0 picks a free one) and answers the port;
  // throws when the address cannot be had.
  int bind();
  // Carries every request to `router` until stop().
  void run(Router& router);
  // Safe from any thread and from a signal handler.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ledger
