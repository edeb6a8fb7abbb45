// Load figures for the ledger service on loopback: request rates and p99
// latency at 8 connections, and bundle, dump and restore times at 10,000
// orders. Starts its own service on a scratch data dir.
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include "../tests/free_port.h"

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// One load run: completed requests per second, the median and 99th-percentile latency in
// milliseconds, and how many requests failed or answered 300 or above.
struct Figures {
  double rate = 0, p50 = 0, p99 = 0;
  size_t errors = 0;
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Starts one thread per connection, each with its own keep-alive client, sending `request` back to
// back until the shared deadline. Each thread writes only its own latency vector, so only the
// error count is atomic.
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
        // A failed request still records its latency and still counts toward the rate.
        if (!r || r->status >= 300) ++errors;
        latencies[c].push_back(ms_since(t));
      }
    });
  }
  for (auto& t : threads) t.join();
  // Elapsed time includes thread start-up and join. With 30,000 requests over 3.0 s, the rate is
  // 10,000 req/s.
  double elapsed = ms_since(start) / 1000;
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.rate = all.size() / elapsed;
  if (!all.empty()) {
    f.p50 = all[all.size() / 2];
    // Percentiles are indices into the sorted latencies: with 1,000 samples, p50 is all[500] and
    // p99 is all[990].
    f.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  f.errors = errors;
  return f;
}

void print(const char* what, const Figures& f) {
  // The temporary string lives until the end of the full expression, so its c_str() pointer stays
  // valid while printf runs.
  std::printf("  %-38s %9.0f req/s   p50 %7.2f ms   p99 %7.2f ms%s\n", what, f.rate, f.p50, f.p99,
              f.errors ? ("   (" + std::to_string(f.errors) + " errors)").c_str() : "");
}

// prefix + number (GCC 12 at -O3 warns falsely on "x" + std::to_string(n)).
std::string numbered(const char* prefix, int n) {
  std::string s = prefix;
  s += std::to_string(n);
  return s;
}

// An order of two lines, one sold by the ton and one by vehicle with freight; `i` only numbers the
// notes, so each order is told apart.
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

}  // namespace

// Takes the service binary path and an optional port; without a port, a free one is picked.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH/TO/quillory-ledger [PORT]   (default: a free port)\n", argv[0]);
    return 2;
  }
  // std::atoi gives 0 for a port that is not a number.
  int port = argc > 2 ? std::atoi(argv[2]) : free_port();
  double seconds = 3;
  // The scratch directory is named by process id and cleared first, so the service starts on an
  // empty data dir.
  auto dir = std::filesystem::temp_directory_path() / ("quillory-ledger-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  // The child sends its stderr to /dev/null and replaces itself with the service; it exits with
  // 127 if exec fails.
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    std::string listen = "127.0.0.1:" + std::to_string(port);
    ::execl(argv[1], argv[1], "--listen", listen.c_str(), "--data-dir", dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(120, 0);
  cli.set_write_timeout(120, 0);
  // Polls up to 200 times at 25 ms, about 5 s, until the status endpoint answers.
  for (int i = 0; i < 200 && !cli.Get("/api/auth/status"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // Make sure it is our own service that answers, not another on that port.
  if (::waitpid(pid, nullptr, WNOHANG) != 0) {
    std::fprintf(stderr, "the service could not start on port %d\n", port);
    return 1;
  }
  // Registers a fresh user; its token, read from data.token, authorizes every later call.
  auto reg = cli.Post("/api/auth/register", R"({"username":"bench","password":"bench"})", "application/json");
  if (!reg) {
    std::fprintf(stderr, "the service did not start\n");
    ::kill(pid, SIGKILL);
    return 1;
  }
  std::string token = json::parse(reg->body)["data"]["token"];
  httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  std::int64_t customer =
      json::parse(cli.Post("/api/customers", auth, R"({"name":"客户"})", "application/json")->body)["data"]["id"];

  std::printf("ledger service on 127.0.0.1:%d, 8 connections, %.0f s each\n", port, seconds);
  std::printf("setting up 100 orders with 2 items each...\n");
  std::fflush(stdout);
  // Seeds 100 orders, so that the list request below returns a full page of 100 orders with their
  // items.
  for (int i = 0; i < 100; ++i) cli.Post("/api/orders", auth, order_body(customer, i).dump(), "application/json");

  Figures trivial = load(port, 8, seconds, [](httplib::Client& c) { return c.Get("/client/manifest.json"); });
  Figures list = load(port, 8, seconds, [&](httplib::Client& c) {
    return c.Get("/api/orders?page_size=100&include_items=true", auth);
  });
  // Shared by all 8 threads, so each created order gets a distinct note number.
  std::atomic<int> n{0};
  Figures create = load(port, 8, seconds, [&](httplib::Client& c) {
    return c.Post("/api/orders", auth, order_body(customer, n++).dump(), "application/json");
  });
  print("GET /client/manifest.json (fixed)", trivial);
  print("GET /api/orders (100 with items)", list);
  print("POST /api/orders", create);
  // A ratio of rates: 20,000 req/s for the fixed answer against 8,000 for the list prints 2.50x.
  std::printf("  order list vs fixed answer: %.2fx slower (goal: within 3x)\n", trivial.rate / list.rate);
  std::fflush(stdout);

  // 10,000 orders in one go through the Excel restore.
  std::printf("loading 10,000 orders...\n");
  std::fflush(stdout);
  // 200 customers keyed "c0" to "c199". Order i points at "c" + (i % 200), so each customer gets
  // 50 orders; every tenth order is cancelled and every third unpaid.
  json customers = json::array();
  for (int i = 0; i < 200; ++i)
    customers.push_back({{"key", numbered("c", i)}, {"name", numbered("客户", i)}, {"phone", ""},
                         {"address", ""}, {"notes", ""}});
  json orders = json::array();
  for (int i = 0; i < 10000; ++i) {
    // The customer id 0 here is unused, since only the notes and items of this body are copied.
    json o = order_body(0, i);
    orders.push_back({{"order_no", numbered("B", i)},
                      {"customer_key", numbered("c", i % 200)},
                      {"status", i % 10 == 0 ? "cancelled" : "confirmed"},
                      {"payment_status", i % 3 == 0 ? "unpaid" : "paid"},
                      {"sold_at", "2024-03-05 08:07:00"},
                      {"notes", o["notes"]},
                      {"items", o["items"]}});
  }
  auto t = Clock::now();
  auto restored = cli.Post("/api/restore/excel", auth, json{{"customers", customers}, {"orders", orders}}.dump(),
                           "application/json");
  // A status of 0 means no response came back.
  std::printf("  Excel restore of 10,000 orders          %8.1f ms (status %d)\n", ms_since(t), restored ? restored->status : 0);

  // The same bundle is fetched twice with no change in between, so the second time measures the
  // cached answer.
  t = Clock::now();
  auto bundle = cli.Get("/api/backup/bundle", auth);
  double uncached = ms_since(t);
  t = Clock::now();
  cli.Get("/api/backup/bundle", auth);
  double cached = ms_since(t);
  std::printf("  bundle, uncached                        %8.1f ms (goal: under 1000 ms)\n", uncached);
  std::printf("  bundle, cached                          %8.1f ms (goal: under 50 ms)\n", cached);
  // 1,048,576 bytes make one MiB.
  std::printf("  bundle size                             %8.1f MiB\n", bundle ? bundle->body.size() / 1048576.0 : 0.0);

  // A change, so that the dump is made afresh.
  cli.Put("/api/settings", auth, R"({"app_title":"bench"})", "application/json");
  t = Clock::now();
  auto dump = cli.Get("/api/export/sql", auth);
  std::printf("  SQL dump (export, uncached)             %8.1f ms, %.1f MiB\n", ms_since(t),
              dump ? dump->body.size() / 1048576.0 : 0.0);
  // The dump goes back wrapped as {"sql": ...}; an empty string is sent if the export gave no
  // response.
  std::string body = json{{"sql", dump ? dump->body : ""}}.dump();
  t = Clock::now();
  auto back = cli.Post("/api/restore/sql", auth, body, "application/json");
  std::printf("  SQL restore                             %8.1f ms (status %d)\n", ms_since(t), back ? back->status : 0);
  if (back && back->status != 200) std::printf("    %s\n", back->body.c_str());

  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // Runs only after SIGTERM and waitpid, once the service has exited.
  std::filesystem::remove_all(dir);
  return 0;
}
