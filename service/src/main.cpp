// quillory-ledger: the ledger service the desktop program talks to.
#include <csignal>
#include <cstdio>

#include "ledger_service.h"
#include "memory_policy.h"

namespace {

ledger::LedgerService* running = nullptr;

void on_signal(int) {
  // stop() only flips flags and shuts sockets.
  if (running) running->stop();
}

}  // namespace

int main(int argc, char** argv) {
  ledger::limit_malloc_arenas();
  ledger::Options options;
  try {
    options = ledger::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const ledger::UsageError& e) {
    if (*e.what()) std::fprintf(stderr, "quillory-ledger: %s\n", e.what());
    std::fputs(ledger::kUsage, stderr);
    return *e.what() ? 2 : 0;
  }
  try {
    ledger::LedgerService service(options);
    int port = service.bind();
    std::fprintf(stderr, "quillory-ledger: listening on %s:%d, data in %s\n", options.host.c_str(), port,
                 options.data_dir.c_str());
    running = &service;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGPIPE, SIG_IGN);
    service.run();
    running = nullptr;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillory-ledger: %s\n", e.what());
    return 1;
  }
  return 0;
}
