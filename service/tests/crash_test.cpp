// The real executable, killed with SIGKILL in the middle of a burst of writes.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "ledger_fixture.h"
#include "free_port.h"

using namespace ledger_test;

namespace {

// Forks the service executable with the given listen address and data directory, discarding the
// child's stderr. If exec fails, the child exits with 127. The parent polls for up to 200 × 25 ms,
// about 5 s, and returns the pid even when the service never answers, after recording a test
// failure.
pid_t start(const std::filesystem::path& dir, int port) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::string listen = "127.0.0.1:" + std::to_string(port);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execl(QUILLORY_LEDGER_EXE, QUILLORY_LEDGER_EXE, "--listen", listen.c_str(), "--data-dir", dir.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  httplib::Client cli("127.0.0.1", port);
  for (int i = 0; i < 200; ++i) {
    // Any reply counts as ready; its status is not checked.
    if (auto r = cli.Get("/api/auth/status")) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ADD_FAILURE() << "the service did not start";
  return pid;
}

}  // namespace

TEST(Crash, AcknowledgedOrdersSurviveSigkill) {
  auto dir = make_temp_dir();
  int port = free_port();
  pid_t pid = start(dir, port);
  httplib::Client cli("127.0.0.1", port);
  auto reg = cli.Post("/api/auth/register", R"({"username":"a","password":"b"})", "application/json");
  ASSERT_TRUE(reg);
  std::string token = json::parse(reg->body)["data"]["token"];
  httplib::Headers h = {{"Authorization", "Bearer " + token}};
  auto cust = cli.Post("/api/customers", h, R"({"name":"c"})", "application/json");
  ASSERT_TRUE(cust);
  std::int64_t customer = json::parse(cust->body)["data"]["id"];

  std::mutex m;
  std::set<std::int64_t> acknowledged;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // Each writer keeps its own client and posts until told to stop or until a request gets no
    // reply, which happens once the service is killed. Tare 1 and gross 2.5 give 1.5 tons at a
    // price of 2, for the total of 3 checked after the restart.
    writers.emplace_back([&] {
      httplib::Client w("127.0.0.1", port);
      json body = {{"customer_id", customer},
                   {"items", {{{"product_id", 1}, {"sale_mode", "ton"}, {"quantity", 1}, {"unit_price", 2},
                               {"tare_weight_ton", 1}, {"gross_weight_ton", 2.5}}}}};
      while (!stop) {
        auto r = w.Post("/api/orders", h, body.dump(), "application/json");
        if (!r) break;
        // Only 201 replies count as acknowledged. A request cut off by the kill gets no reply and
        // is not counted, even if it was stored, which is why the stored set may be larger.
        if (r->status == 201) {
          std::lock_guard lock(m);
          acknowledged.insert(json::parse(r->body)["data"]["id"].get<std::int64_t>());
        }
      }
    });
  }
  // The lock is taken every 20 ms so the size is read consistently with the writers' inserts.
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(m);
    if (acknowledged.size() >= 150) break;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // Writers may still be blocked in a request when this is set; they leave either here or on the
  // failed request.
  stop = true;
  for (auto& w : writers) w.join();

  // The restart uses the same data directory and port, and the reads reuse the token issued before
  // the kill.
  pid = start(dir, port);
  httplib::Client after("127.0.0.1", port);
  std::set<std::int64_t> stored;
  // Pages are read until one holds fewer than 500 orders.
  for (int page = 1;; ++page) {
    auto r = after.Get(("/api/orders?page_size=500&include_items=true&page=" + std::to_string(page)).c_str(), h);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;  // the session survived too
    json list = json::parse(r->body)["data"];
    for (const auto& o : list) {
      stored.insert(o["id"].get<std::int64_t>());
      EXPECT_EQ(o["items"].size(), 1u);
      EXPECT_EQ(o["total_amount"], 3);
    }
    if (list.size() < 500) break;
  }
  for (auto id : acknowledged) EXPECT_TRUE(stored.count(id)) << "order " << id << " was acknowledged but lost";
  // Orders stored but never acknowledged are allowed; acknowledged orders that are lost are not.
  EXPECT_GE(stored.size(), acknowledged.size());
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
}
