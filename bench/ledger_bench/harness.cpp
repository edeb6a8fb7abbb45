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

Service::Service(const std::string& exe, int port)
    : dir_(std::filesystem::temp_directory_path() / ("quillory-ledger-bench-" + std::to_string(::getpid()))),
      port_(port) {
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  pid_ = ::fork();
  if (pid_ == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    std::string listen = "127.0.0.1:" + std::to_string(port);
    ::execl(exe.c_str(), exe.c_str(), "--listen", listen.c_str(), "--data-dir", dir_.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

Service::~Service() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  std::filesystem::remove_all(dir_);
}

bool Service::wait_ready() {
  httplib::Client cli("127.0.0.1", port_);
  for (int i = 0; i < 200 && !cli.Get("/api/auth/status"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // Make sure it is our own service that answers, not another on that port.
  return ::waitpid(pid_, nullptr, WNOHANG) == 0 && cli.Get("/api/auth/status");
}

Figures load(int port, int connections, double seconds,
             const std::function<httplib::Result(httplib::Client&)>& request) {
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
    f.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  f.errors = errors;
  return f;
}

void print(const char* what, const Figures& f) {
  std::printf("  %-38s %9.0f req/s   p50 %7.2f ms   p99 %7.2f ms%s\n", what, f.rate, f.p50, f.p99,
              f.errors ? ("   (" + std::to_string(f.errors) + " errors)").c_str() : "");
}

json order_body(std::int64_t customer, int i) {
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
