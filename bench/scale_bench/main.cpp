// How the ledger service grows from a shop's first weeks to its fifth year:
// for 1,000, 10,000 and 100,000 orders (three lines each, 500 customers),
// filled through the service's own Excel restore, the time of every request
// the client makes, the backup bundle and both exports beside `sqlite3 .dump`
// of the same database file, and the memory over repeated exports.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "free_port.h"
#include "shop_data.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes the vector by value, so sorting leaves the caller's copy as it was. For 30 samples it
// returns index 15, the upper middle; for an empty vector it returns 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The service under test on a scratch data dir of its own.
class Service {
 public:
  // A fresh data dir per process and size is wiped and recreated. The child sends its stderr to
  // /dev/null, execs the service, and exits with 127 if exec fails. The parent polls up to 200 ×
  // 25 ms = 5 s, then registers and throws if registration fails.
  Service(const std::string& exe, int n) : port_(free_port()) {
    dir_ = std::filesystem::temp_directory_path() / ("quillory-scale-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      std::string listen = "127.0.0.1:" + std::to_string(port_);
      ::execl(exe.c_str(), exe.c_str(), "--listen", listen.c_str(), "--data-dir", dir_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    cli_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    // Timeouts of 600 s leave room for whole-database exports at the largest sizes.
    cli_->set_read_timeout(600, 0);
    cli_->set_write_timeout(600, 0);
    cli_->set_tcp_nodelay(true);  // a request right after a write must not wait for a delayed ACK
    // The loop stops at the first answer. If none comes, the registration below fails and throws.
    for (int i = 0; i < 200 && !cli_->Get("/api/auth/status"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    auto reg = cli_->Post("/api/auth/register", R"({"username":"bench","password":"bench"})", "application/json");
    if (!reg || reg->status != 200) throw std::runtime_error("the service did not start");
    // The bearer token is kept and merged into every get, fetch and send.
    auth_ = {{"Authorization", "Bearer " + json::parse(reg->body)["data"]["token"].get<std::string>()}};
  }
  // The destructor stops the child and waits for it before removing the dir, which also removes
  // its database.
  ~Service() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(dir_);
  }
  httplib::Result get(const std::string& path, httplib::Headers extra = {}) {
    extra.insert(auth_.begin(), auth_.end());
    return cli_->Get(path, extra);
  }
  // A large answer read and dropped as it arrives, as `sqlite3 .dump > /dev/null`
  // drops its own: the figure is the service's, not this client's memory.
  size_t fetch(const std::string& path, httplib::Headers extra = {}, std::string* etag = nullptr) {
    extra.insert(auth_.begin(), auth_.end());
    size_t bytes = 0;
    // The response handler records the ETag before any body arrives. The content receiver counts
    // the bytes and keeps none of them.
    auto r = cli_->Get(
        path, extra,
        [&](const httplib::Response& res) {
          if (etag) *etag = res.get_header_value("ETag");
          return true;
        },
        [&](const char*, size_t n) {
          bytes += n;
          return true;
        });
    // A failed request reports 0 bytes, so the bundle size would print as 0.0 MiB.
    return r ? bytes : 0;
  }
  httplib::Result send(const char* method, const std::string& path, const std::string& body) {
    // Any method other than "PUT" is sent as a POST.
    if (std::string(method) == "PUT") return cli_->Put(path, auth_, body, "application/json");
    return cli_->Post(path, auth_, body, "application/json");
  }
  // A write that changes the ledger, as the client's own writes do.
  void write() { send("PUT", "/api/settings", json{{"app_title", "店" + std::to_string(++writes_)}}.dump()); }
  // Converts the kB in VmRSS to MiB; returns 0 if the line is missing.
  double rss_mib() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
  }
  // This is the file that dump_ms hands to sqlite3, so it is timed on the same data the service
  // serves.
  std::filesystem::path db() const { return dir_ / "ledger.db"; }

 private:
  std::filesystem::path dir_;
  int port_;
  pid_t pid_ = -1;
  std::unique_ptr<httplib::Client> cli_;
  httplib::Headers auth_;
  int writes_ = 0;
};

double time_ms(const std::function<void()>& f) {
  auto t = Clock::now();
  f();
  return ms_since(t);
}

// The time includes the shell start-up. A failed dump is reported, but its time is still returned.
double dump_ms(const std::filesystem::path& db) {
  std::string cmd = "sqlite3 " + db.string() + " .dump > /dev/null";
  return time_ms([&] {
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sqlite3 .dump failed\n");
  });
}

// Every request the client makes, with the query it sends.
struct Endpoint {
  // The name is the report label and the key in SizeFigures::ms. measure also looks in it for
  // "uncached".
  const char* name;
  std::string path;
};

// The customer recommendation uses the first customer's id from the first page. The fallback uses
// id 999999. The two order-list entries share one path and differ only in name.
std::vector<Endpoint> client_endpoints(Service& s) {
  json customers = json::parse(s.get("/api/customers?page_size=100")->body)["data"];
  std::string someone = std::to_string(customers[0]["id"].get<std::int64_t>());
  return {
      {"GET /api/orders (uncached: a write first)", "/api/orders?page_size=100&include_items=true"},
      {"GET /api/orders (memo)", "/api/orders?page_size=100&include_items=true"},
      {"GET /api/orders voided", "/api/orders?status=cancelled&page_size=100&include_items=true"},
      {"GET /api/customers", "/api/customers?page_size=100"},
      {"GET /api/recommendations (customer)",
       "/api/recommendations?product_id=1&customer_id=" + someone + "&sale_mode=ton&vehicle_type=-&quantity_unit=ton"},
      {"GET /api/recommendations (fallback)",
       "/api/recommendations?product_id=3&customer_id=999999&sale_mode=vehicle_with_freight&vehicle_type=small&"
       "quantity_unit=vehicle"},
      {"GET /api/dashboard", "/api/dashboard"},
      {"GET /api/order-operation-logs", "/api/order-operation-logs?page_size=100"},
      {"GET /api/settings", "/api/settings"},
      {"GET /api/products", "/api/products"},
      {"GET /api/brick-specs", "/api/brick-specs"},
      {"GET /api/auth/me", "/api/auth/me"},
  };
}

struct SizeFigures {
  // A std::map, so the final table lists endpoints in key order rather than in the order of
  // client_endpoints.
  std::map<std::string, double> ms;  // per endpoint, median
  double dump = 0, bundle = 0, sql = 0, unchanged = 0, excel = 0;
  double bundle_mib = 0;
};

// Fills one service through the restore, times every client endpoint, then times the bundle and
// the exports against sqlite3 .dump. The service is stopped and its dir removed when s leaves
// scope.
SizeFigures measure(const std::string& exe, int orders) {
  SizeFigures f;
  Service s(exe, orders);
  std::printf("%d orders: filling through the Excel restore...\n", orders);
  std::fflush(stdout);
  std::string payload = bench::shop_ledger(orders).dump();
  auto restored = s.send("POST", "/api/restore/excel", payload);
  // A refused restore returns empty figures. If the first size is empty, the final table has no
  // rows.
  if (!restored || restored->status != 200) {
    std::printf("  the restore refused %.1f MiB: %s\n", payload.size() / 1048576.0,
                restored ? restored->body.substr(0, 200).c_str() : "no answer");
    return f;
  }
  // Releases the payload so that it does not stay allocated while the service is timed.
  payload.clear();
  payload.shrink_to_fit();

  auto endpoints = client_endpoints(s);
  for (const auto& e : endpoints) {
    bool uncached = std::string(e.name).find("uncached") != std::string::npos;
    std::vector<double> times;
    // An untimed first request; the 30 timed ones follow, with a write before each one for the
    // uncached entry.
    s.get(e.path);
    for (int i = 0; i < 30; ++i) {
      if (uncached) s.write();
      times.push_back(time_ms([&] { s.get(e.path); }));
    }
    f.ms[e.name] = median(times);
  }

  // Bundle, dump and exports beside sqlite3 .dump, interleaved, each after a write.
  std::vector<double> dumps, bundles, sqls, unchanged, excels;
  // Order within a round: dump, write, bundle with its ETag, the same bundle with If-None-Match,
  // write, SQL export, Excel export. No write comes between the two bundle requests, so the ETag
  // still matches, which the report calls "bundle 304". The write before each full bundle changes
  // the ledger first.
  for (int round = 0; round < 3; ++round) {
    dumps.push_back(dump_ms(s.db()));
    s.write();
    std::string revision;
    // Overwritten each round, so the printed size is the last round's.
    bundles.push_back(time_ms([&] { f.bundle_mib = s.fetch("/api/backup/bundle", {}, &revision) / 1048576.0; }));
    unchanged.push_back(time_ms([&] { s.fetch("/api/backup/bundle", {{"If-None-Match", revision}}); }));
    s.write();
    sqls.push_back(time_ms([&] { s.fetch("/api/export/sql"); }));
    excels.push_back(time_ms([&] { s.fetch("/api/export/excel?scope=all"); }));
  }
  f.dump = median(dumps);
  f.bundle = median(bundles);
  f.sql = median(sqls);
  f.unchanged = median(unchanged);
  f.excel = median(excels);
  std::printf("  sqlite3 .dump %.0f ms | bundle %.0f ms (%.1f MiB) = %.2fx (goal at 100k: <= 2x) | SQL export %.0f ms = "
              "%.2fx (goal: <= 1.5x) | bundle 304 %.1f ms | Excel export, all %.0f ms (goal at 100k: <= 3000 ms)\n",
              f.dump, f.bundle, f.bundle_mib, f.bundle / f.dump, f.sql, f.sql / f.dump, f.unchanged, f.excel);

  // Runs only at 10,000 orders. The ratio takes sample index 1 rather than the first as its base,
  // so a growth of 10 to 11 MiB reads 1.10x.
  if (orders == 10000) {
    std::vector<double> rss;
    for (int i = 0; i < 12; ++i) {
      s.fetch("/api/export/excel?scope=all");
      s.fetch("/api/backup/bundle");
      rss.push_back(s.rss_mib());
    }
    std::printf("  RSS over 12 exports and bundles: second %.0f MiB, last %.0f MiB = %.2fx (goal: <= 1.1x)\n", rss[1],
                rss.back(), rss.back() / rss[1]);
  }
  std::fflush(stdout);
  return f;
}

}  // namespace

// argv[1] is the service executable, and every further argument is an order count parsed with
// atoi, so a non-number becomes 0. Each size runs in its own service, one after another.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH/TO/quillory-ledger [ORDERS...]   (default 1000 10000 100000)\n", argv[0]);
    return 2;
  }
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  std::vector<SizeFigures> all;
  for (int n : sizes) all.push_back(measure(argv[1], n));

  std::printf("\nmedian ms of 30 requests (a write before each uncached one)\n%-44s", "");
  for (int n : sizes) std::printf("%10d", n);
  std::printf("   %d→%d\n", sizes.front(), sizes.back());
  // Rows come from the first size's endpoints, and a name missing at a later size prints 0.00.
  for (const auto& [name, first] : all.front().ms) {
    std::printf("%-44s", name.c_str());
    for (const auto& f : all) std::printf("%10.2f", f.ms.count(name) ? f.ms.at(name) : 0.0);
    double last = all.back().ms.count(name) ? all.back().ms.at(name) : 0;
    bool goal = name.find("customers") != std::string::npos || name.find("recommendations") != std::string::npos;
    // Growth from first to last size, e.g. 2.0 ms at 1000 and 2.6 ms at 100,000 give 1.30x. The
    // goal note is printed only for customers and recommendations.
    std::printf("   %.2fx%s\n", first > 0 ? last / first : 0, goal ? " (goal: <= 1.5x)" : "");
  }
  return 0;
}
