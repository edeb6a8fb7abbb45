// Load figures for the ledger service on loopback. Starts its own service on
// a scratch data dir and runs each figure group against it in turn.
#include <cstdio>
#include <cstdlib>

#include "free_port.h"
#include "harness.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH/TO/quillory-ledger [PORT]   (default: a free port)\n", argv[0]);
    return 2;
  }
  int port = argc > 2 ? std::atoi(argv[2]) : free_port();
  bench::Service service(argv[1], port);
  if (!service.wait_ready()) {
    std::fprintf(stderr, "the service could not start on port %d\n", port);
    return 1;
  }
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(120, 0);
  cli.set_write_timeout(120, 0);
  auto reg = cli.Post("/api/auth/register", R"({"username":"bench","password":"bench"})", "application/json");
  if (!reg || reg->status != 200) {
    std::fprintf(stderr, "the service did not let the bench register\n");
    return 1;
  }
  bench::Bench b{service, cli, {}};
  b.auth = {{"Authorization", "Bearer " + bench::json::parse(reg->body)["data"]["token"].get<std::string>()}};
  b.customer = bench::json::parse(cli.Post("/api/customers", b.auth, R"({"name":"客户"})", "application/json")->body)
                   ["data"]["id"];

  std::printf("ledger service on 127.0.0.1:%d, 8 connections, %.0f s each\n", port, b.seconds);
  for (auto group : {bench::order_rates, bench::sign_in_flood, bench::backup_figures, bench::export_memory}) {
    group(b);
    std::fflush(stdout);
  }
  return 0;
}
