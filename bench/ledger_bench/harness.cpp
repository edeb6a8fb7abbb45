/*
 * Shared helpers for the ledger benchmark. Process forks and execs a server binary with its stderr
 * sent to /dev/null; wait_ready polls a probe path until it answers, and end stops the process
 * with SIGTERM and reaps it. Service runs the ledger binary on a scratch directory named after
 * this process's id, emptied before the fork and removed when the Service is destroyed. load
 * drives one request from several keep-alive threads for a set time and reduces the latencies to a
 * rate, a median, a 99th percentile and an error count.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace bench {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string numbered(const char* prefix, int n) {
  std::string s = prefix;
  s += std::to_string(n);
  return s;
}

Process::Process(const std::vector<std::string>& argv, int port, std::string probe)
    : port_(port), probe_(std::move(probe)) {
  // The child becomes argv[0] through execv, which does not search PATH, so argv[0] must be a
  // path. If the exec fails, the child exits with 127.
  pid_ = ::fork();
  if (pid_ == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
}

void Process::end() {
  // pid_ is set to -1 after the first stop, so later calls, including the destructor's, do
  // nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool Process::wait_ready() {
  httplib::Client cli("127.0.0.1", port_);
  // Up to 200 tries, 25 ms apart (about 5 s), until the probe gets any HTTP response.
  for (int i = 0; i < 200 && !cli.Get(probe_.c_str()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // Make sure it is our own process that answers, not another on that port.
  return ::waitpid(pid_, nullptr, WNOHANG) == 0 && cli.Get(probe_.c_str());
}

namespace {

// Runs inside the argument list of the Service's base initializer, so the data dir is wiped and
// recreated before the child is forked.
std::string emptied(const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace

std::filesystem::path Service::scratch_dir() {
  // The path depends on this benchmark's process id, so two runs at the same time get different
  // data dirs.
  return std::filesystem::temp_directory_path() / ("quillory-ledger-bench-" + std::to_string(::getpid()));
}

Service::Service(const std::string& exe, int port)
    : Process({exe, "--listen", "127.0.0.1:" + std::to_string(port), "--data-dir", emptied(scratch_dir())}, port,
              "/api/auth/status") {}

Service::~Service() {
  end();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

Figures load(int port, int connections, double seconds,
             const std::function<httplib::Result(httplib::Client&)>& request) {
  // Each thread appends only to its own vector, so latencies need no lock. Failed requests and
  // statuses of 300 or above are counted as errors, and their latencies are still recorded.
  std::vector<std::vector<double>> latencies(connections);
  std::atomic<size_t> errors{0};
  auto until = Clock::now() + std::chrono::duration<double>(seconds);
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      cli.set_tcp_nodelay(true);
      // A request started before the deadline still finishes, so the run can overrun slightly. The
      // rate divides by the measured elapsed time, not by seconds.
      while (Clock::now() < until) {
        auto t = Clock::now();
        auto r = request(cli);
        if (!r || r->status >= 300) ++errors;
        latencies[c].push_back(ms_since(t));
      }
    });
  }
  for (auto& t : threads) t.join();
  double elapsed = ms_since(start) / 1000;
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.rate = all.size() / elapsed;
  if (!all.empty()) {
    f.p50 = all[all.size() / 2];
    // Example: with 1,000 samples, p99 is index 990. The min keeps tiny counts in range: a single
    // sample gives index 0. With no samples, both figures stay 0.
    f.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  f.errors = errors;
  return f;
}

void print(const char* what, const Figures& f) {
  // The error count is appended only when it is nonzero.
  std::printf("  %-38s %9.0f req/s   p50 %7.2f ms   p99 %7.2f ms%s\n", what, f.rate, f.p50, f.p99,
              f.errors ? ("   (" + std::to_string(f.errors) + " errors)").c_str() : "");
}

void at_least_orders(Bench& b, int n) {
  // b.orders counts the orders already posted, so only the shortfall is created. For example,
  // asking for 100 and then 150 posts 50 more.
  if (b.orders >= n) return;
  std::printf("setting up %d orders with 2 items each...\n", n);
  std::fflush(stdout);
  for (; b.orders < n; ++b.orders)
    b.cli.Post("/api/orders", b.auth, order_body(b.customer, b.orders).dump(), "application/json");
}

json order_body(std::int64_t customer, int i) {
  // Two lines: product 1 sold by the ton with tare and gross weights, and product 3 by vehicle
  // with freight. The notes are numbered by i.
  return {{"customer_id", customer},
          {"sold_at", "2024-03-05T08:07"},
          {"notes", numbered("bench ", i)},
          {"items",
           {{{"product_id", 1}, {"sale_mode", "ton"}, {"quantity", 1.766}, {"unit_price", 55.5},
             {"tare_weight_ton", 1.2344}, {"gross_weight_ton", 3}},
            {{"product_id", 3}, {"sale_mode", "vehicle_with_freight"}, {"quantity", 2}, {"vehicle_type", "small"},
             {"unit_price", 300}, {"freight_amount", 20}}}}};
}

}  // namespace bench
