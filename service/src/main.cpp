// quillory-ledger: the ledger service the desktop program talks to.
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include "ledger_service.h"
#include "memory_policy.h"

namespace {

// A quit signal is taken by one thread that waits for it, so stopping runs as
// ordinary code and never inside a handler that interrupted a lock's holder.
class QuitSignals {
 public:
  QuitSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    // Before any thread starts, so that every thread inherits the mask.
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }

  void stop_on_signal(ledger::LedgerService& service) {
    waiter_ = std::thread([this, &service] {
      int sig = 0;
      sigwait(&set_, &sig);
      if (done_.exchange(true)) return;
      service.stop();
    });
  }

  // Also when run() ended without a signal: the waiter is woken and ends.
  ~QuitSignals() {
    if (!waiter_.joinable()) return;
    if (!done_.exchange(true)) pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
  }

 private:
  sigset_t set_;
  std::atomic<bool> done_{false};
  std::thread waiter_;
};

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
  std::signal(SIGPIPE, SIG_IGN);
  QuitSignals quit;
  try {
    ledger::LedgerService service(options);
    int port = service.bind();
    std::fprintf(stderr, "quillory-ledger: listening on %s:%d, data in %s\n", options.host.c_str(), port,
                 options.data_dir.c_str());
    quit.stop_on_signal(service);
    service.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillory-ledger: %s\n", e.what());
    return 1;
  }
  return 0;
}
