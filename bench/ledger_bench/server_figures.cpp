// The HTTP layer under load and abuse: the uncached order list beside a
// minimal reference server, the memo beside a fixed answer, and the sign-in
// status with a thousand idle event streams open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "free_port.h"
#include "harness.h"

namespace bench {
namespace {

// The order-list comparison runs this many rounds per server, and the median round is reported;
// with three rounds that is index 1 after sorting.
constexpr int kRounds = 3;
constexpr int kStreams = 1000;
// With 1000 streams and 8 per session, the logins below number (1000 + 7) / 8 = 125, and each
// token is shared by eight streams.
constexpr int kStreamsPerSession = 8;

// Each connection writes, then reads its own page size, so that no read is
// answered from a list made for another.
Figures uncached_list(int port, const httplib::Headers& auth, double seconds) {
  // Each of the 8 threads takes a distinct value here, so the page sizes run from 100 down to 93
  // and every thread requests its own path.
  std::atomic<int> next{0};
  // Shared by all threads, so that every settings write carries a title that no earlier write
  // used.
  std::atomic<int> title{0};
  std::vector<double> read_ms;
  std::mutex m;
  auto until = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  size_t errors = 0;
  std::mutex em;
  for (int c = 0; c < 8; ++c) {
    threads.emplace_back([&] {
      // next++ yields the old value: the first thread to start gets 100 and the eighth gets 93.
      int size = 100 - next++;
      std::string path = "/api/orders?page_size=" + std::to_string(size) + "&include_items=true";
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      cli.set_tcp_nodelay(true);
      std::vector<double> mine;
      size_t bad = 0;
      while (Clock::now() < until) {
        auto w = cli.Put("/api/settings", auth, "{\"app_title\":\"" + numbered("t", title++) + "\"}",
                         "application/json");
        if (!w || w->status != 200) ++bad;
        // The clock starts after the write has returned, so only the read is timed.
        auto t = Clock::now();
        auto r = cli.Get(path.c_str(), auth);
        mine.push_back(ms_since(t));
        // A failed read still adds its latency to the samples, and a failed write and a failed
        // read each count as one error.
        if (!r || r->status != 200) ++bad;
      }
      // Each thread merges its samples under the lock only once, after its deadline, so the timed
      // loop takes no lock.
      std::lock_guard lock(m);
      read_ms.insert(read_ms.end(), mine.begin(), mine.end());
      errors += bad;
    });
  }
  for (auto& t : threads) t.join();
  std::sort(read_ms.begin(), read_ms.end());
  Figures f;
  double sum = 0;
  for (double v : read_ms) sum += v;
  // With no samples, rate, p50 and p99 keep the defaults of Figures.
  if (!read_ms.empty()) {
    // For example, a mean read of 2 ms over 8 connections gives 8 * 1000 / 2 = 4000. The time
    // spent on writes is not part of this figure.
    f.rate = 8 * 1000.0 / (sum / read_ms.size());  // reads per second at that latency
    f.p50 = read_ms[read_ms.size() / 2];
    // For 500 samples the index is 495. The min keeps the index inside the vector.
    f.p99 = read_ms[std::min(read_ms.size() - 1, read_ms.size() * 99 / 100)];
  }
  f.errors = errors;
  return f;
}

// Returns the number that follows the first line starting with field, in the kB that the file
// reports. atol skips the spaces and stops at " kB". The result is 0 when the file or the field is
// missing.
long status_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(field));
  return 0;
}

// An event stream held open and never read from after its first bytes.
int open_idle_stream(int port, const std::string& token, int source) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7f000002 + static_cast<uint32_t>(source));  // 127.0.0.2 and up
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  // The comma expression closes the socket and returns -1; the caller skips negative results.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return ::close(fd), -1;
  // The token travels in the query string. The request is sent once and its answer is never read,
  // so the connection stays open. The caller owns the returned descriptor and must close it.
  std::string req = "GET /api/events?session_token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  return fd;
}

// Raises the soft limit on open descriptors to the hard limit so that the 1000 sockets fit.
// Neither call's result is checked.
void raise_file_limit() {
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);
}

// Four connections for 1.5 s with a 5 s read timeout; any error yields -1, which the caller
// reports as unanswered.
double status_p50(int port) {
  Figures f = load(port, 4, 1.5, [](httplib::Client& c) {
    c.set_read_timeout(5, 0);
    return c.Get("/api/auth/status");
  });
  return f.errors ? -1 : f.p50;
}

}  // namespace

void server_figures(Bench& b) {
  at_least_orders(b, 100);
  int port = b.service.port();
  int ref_port = free_port();
  // The reference server is started on the service's data dir, and the test returns before any
  // figure if it does not become ready.
  Reference reference(b.reference_exe, b.service.dir(), ref_port);
  if (!reference.wait_ready()) {
    std::printf("  the reference server did not start\n");
    return;
  }
  std::printf("order list, 100 orders with items, a write before each read (%d rounds interleaved):\n", kRounds);
  std::vector<double> ours, theirs;
  // Each round runs the service and then the reference for half the time each, so drift over the
  // run falls on both sides. The reference is sent no auth headers.
  for (int round = 0; round < kRounds; ++round) {
    ours.push_back(uncached_list(port, b.auth, b.seconds / 2).rate);
    theirs.push_back(uncached_list(ref_port, {}, b.seconds / 2).rate);
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  double o = ours[kRounds / 2], t = theirs[kRounds / 2];
  std::printf("  service %9.0f req/s, reference %9.0f req/s: %.2fx the reference (goal >= 1.0x)\n", o, t, o / t);

  // These reads have no write between them, which the label calls the memo; they are set beside a
  // fixed file at the same concurrency.
  Figures memo = load(port, 8, b.seconds, [&](httplib::Client& c) {
    return c.Get("/api/orders?page_size=100&include_items=true", b.auth);
  });
  Figures fixed = load(port, 8, b.seconds, [](httplib::Client& c) { return c.Get("/client/manifest.json"); });
  print("GET /api/orders from the memo", memo);
  print("GET /client/manifest.json (fixed)", fixed);
  std::printf("  memo vs fixed answer: %.2fx the fixed answer's rate\n", memo.rate / fixed.rate);
  std::fflush(stdout);

  raise_file_limit();
  std::vector<std::string> tokens;
  // The first failed login stops the loop, leaving fewer tokens, which the streams then cycle
  // through.
  for (int i = 0; i < (kStreams + kStreamsPerSession - 1) / kStreamsPerSession; ++i) {
    auto r = b.cli.Post("/api/auth/login", R"({"username":"bench","password":"bench"})", "application/json");
    if (!r || r->status != 200) break;
    tokens.push_back(json::parse(r->body)["data"]["token"]);
  }
  double none = status_p50(port);
  std::vector<int> fds;
  for (int i = 0; i < kStreams && !tokens.empty(); ++i) {
    // Stream i uses token (i / 8) % count. With only 10 tokens, stream 80 wraps back to token 0.
    // With no tokens, no stream is opened.
    int fd = open_idle_stream(port, tokens[static_cast<size_t>(i / kStreamsPerSession) % tokens.size()], i % 8);
    if (fd >= 0) fds.push_back(fd);
  }
  // The pause gives the service time to accept the streams before the measurement.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double with = status_p50(port);
  long streams_rss = status_kib(b.service.pid(), "VmRSS:");
  for (int fd : fds) ::close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double after = status_p50(port);
  // The baseline averages the figures from before and after the streams. For example, 0.40 and
  // 0.60 ms give 0.50 ms, and 0.90 ms with the streams open reads as 1.80x.
  double base = (none + after) / 2;
  if (with < 0 || none < 0 || after < 0)
    std::printf("  GET /api/auth/status with %zu idle streams: requests went unanswered (goal <= 2x)\n", fds.size());
  else
    std::printf("  GET /api/auth/status p50 %.2f ms with %zu idle streams, %.2f ms with none: %.2fx (goal <= 2x)\n",
                with, fds.size(), base, with / base);
  std::printf("  service RSS with the streams open: %.0f MB\n", streams_rss / 1024.0);
  std::fflush(stdout);
}

}  // namespace bench
