// The service's memory under a flood of wrong passwords and over repeated
// exports, read from /proc while it works.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "harness.h"

namespace bench {
namespace {

// VmRSS is given in kB, so dividing by 1024 gives MiB; for example, "VmRSS: 51200 kB" gives 50.
// Returns 0 if the line or the file cannot be read.
double rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

}  // namespace

void sign_in_flood(Bench& b) {
  pid_t pid = b.service.pid();
  double before = rss_mib(pid);
  // Only the sampler thread writes peak, about every 2 ms, so a plain compare then store is
  // enough; main reads it only after the join.
  std::atomic<double> peak{before};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      double now = rss_mib(pid);
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::atomic<int> refused{0}, busy{0}, other{0};
  auto t = Clock::now();
  std::vector<std::thread> flood;
  // 64 threads send 4 wrong logins each, 256 in all. Odd threads use the real user bench; even
  // threads use ghost names numbered c*4+i, so no two of them repeat.
  for (int c = 0; c < 64; ++c) {
    flood.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", b.service.port());
      cli.set_read_timeout(60, 0);
      for (int i = 0; i < 4; ++i) {
        std::string user = c % 2 ? "bench" : numbered("ghost", c * 4 + i);
        auto r = cli.Post("/api/auth/login", json{{"username", user}, {"password", "wrong"}}.dump(),
                          "application/json");
        int status = r ? r->status : 0;
        // 401 counts as refused and 503 as told to wait. Anything else, including no response
        // (status 0), counts as other.
        ++(status == 401 ? refused : status == 503 ? busy : other);
      }
    });
  }
  for (auto& f : flood) f.join();
  double flood_ms = ms_since(t);
  // The sampler stops only after every flood thread has joined, so the peak covers the whole
  // flood.
  done = true;
  sampler.join();
  t = Clock::now();
  // The correct password, sent right after the flood on the setup client, is timed on its own.
  auto right = b.cli.Post("/api/auth/login", R"({"username":"bench","password":"bench"})", "application/json");
  std::printf("  256 wrong logins, 64 at once           %8.0f ms: %d refused, %d told to wait (503), %d other\n",
              flood_ms, refused.load(), busy.load(), other.load());
  // MiB is converted to MB by multiplying by 1.048576; for example, 250 MiB is about 262 MB.
  std::printf("  peak RSS during them                   %8.0f MiB (%.0f MB; at rest %.0f MiB) (goal: <= 300 MB)\n",
              peak.load(), peak.load() * 1.048576, before);
  std::printf("  the right password right after         %8.0f ms (status %d)\n", ms_since(t), right ? right->status : 0);
}

void export_memory(Bench& b) {
  // As the client works: a change, then the local backup's bundle, then an export.
  std::vector<double> rss;
  auto t = Clock::now();
  // Each of the 12 rounds first writes a new title, so the data differs before each bundle and
  // export.
  for (int i = 0; i < 12; ++i) {
    b.cli.Put("/api/settings", b.auth, json{{"app_title", numbered("bench ", i)}}.dump(), "application/json");
    b.cli.Get("/api/backup/bundle", b.auth);
    b.cli.Get("/api/export/excel?scope=all", b.auth);
    rss.push_back(rss_mib(b.service.pid()));
  }
  std::printf("  12 × (a change, the bundle, Excel export of all) at 10,000 orders: %.0f ms each\n",
              ms_since(t) / 12);
  // The ratio compares the last sample to the second one, rss[1], not the first. For example, 200
  // MiB then 210 MiB gives 1.05x.
  std::printf("  RSS after the second %.0f MiB, after the last %.0f MiB = %.2fx (goal: <= 1.1x)\n", rss[1], rss.back(),
              rss.back() / rss[1]);
}

}  // namespace bench
