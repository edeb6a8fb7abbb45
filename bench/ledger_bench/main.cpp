// Load figures for the ledger service on loopback. Starts its own service on
// a scratch data dir and runs each figure group against it in turn.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "free_port.h"
#include "harness.h"

namespace {

// The name accepted on the command line and the function that runs the group.
struct Group {
  const char* name;
  void (*run)(bench::Bench&);
};

// In this order: the first groups need a small ledger, the last fills it.
const Group kGroups[] = {
    {"rates", bench::order_rates},
    {"sign-in", bench::sign_in_flood},
    {"server", bench::server_figures},
    {"backup", bench::backup_figures},
    {"memory", bench::export_memory},  // after backup: needs its 10,000 orders
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s PATH/TO/quillory-ledger PATH/TO/quillory-ledger-reference [--port N] [GROUP...]\n"
                 "groups:",
                 argv[0]);
    for (const auto& g : kGroups) std::fprintf(stderr, " %s", g.name);
    std::fprintf(stderr, " (default: all)\n");
    return 2;
  }
  int port = 0;
  std::vector<const Group*> chosen;
  // Arguments after the two binaries are --port N or group names. An unknown name exits with 2. A
  // name given twice runs twice, and groups run in the order given.
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
      continue;
    }
    const Group* found = nullptr;
    for (const auto& g : kGroups)
      if (std::strcmp(g.name, argv[i]) == 0) found = &g;
    if (!found) {
      std::fprintf(stderr, "unknown figure group: %s\n", argv[i]);
      return 2;
    }
    chosen.push_back(found);
  }
  // With no names given, every group in kGroups runs in table order.
  if (chosen.empty())
    for (const auto& g : kGroups) chosen.push_back(&g);
  // With no --port, or with port 0, free_port picks the port.
  if (port == 0) port = free_port();

  // Destroying service when main returns, early or not, stops the process and removes its scratch
  // dir.
  bench::Service service(argv[1], port);
  if (!service.wait_ready()) {
    std::fprintf(stderr, "the service could not start on port %d\n", port);
    return 1;
  }
  httplib::Client cli("127.0.0.1", port);
  // The 120 s timeouts leave room for long single requests, such as the 10,000-order restore on
  // this same client.
  cli.set_read_timeout(120, 0);
  cli.set_write_timeout(120, 0);
  // Registering on the fresh data dir returns the token that every authenticated call sends as a
  // Bearer header.
  auto reg = cli.Post("/api/auth/register", R"({"username":"bench","password":"bench"})", "application/json");
  if (!reg || reg->status != 200) {
    std::fprintf(stderr, "the service did not let the bench register\n");
    return 1;
  }
  bench::Bench b{service, argv[2], cli, {}};
  b.auth = {{"Authorization", "Bearer " + bench::json::parse(reg->body)["data"]["token"].get<std::string>()}};
  // The new customer's id, read from data.id, becomes b.customer, which at_least_orders and the
  // order-creation rate use.
  b.customer = bench::json::parse(cli.Post("/api/customers", b.auth, R"({"name":"客户"})", "application/json")->body)
                   ["data"]["id"];

  std::printf("ledger service on 127.0.0.1:%d, 8 connections, %.0f s each\n", port, b.seconds);
  for (const Group* g : chosen) {
    g->run(b);
    std::fflush(stdout);
  }
  return 0;
}
