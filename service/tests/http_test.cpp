/*
 * Exercises the service's HTTP edge over real loopback connections. It checks which origins get
 * cross-origin allow headers on preflights, plain answers and failures, and how malformed bodies,
 * bad ids, unknown routes and oversized posts are refused without writing anything. It also checks
 * that every open session's event stream gets one data-change event per successful write and ends
 * when that session signs out, and that binding a port already in use throws. StreamReader keeps a
 * background GET open and buffers its text under a mutex so the test thread can poll it.
 */
#include <atomic>
#include <chrono>
#include <mutex>

#include "ledger_fixture.h"

using namespace ledger_test;

TEST(Http, CorsAnswers) {
  // The extra allowed origin comes from the command line. The service's own loopback origin
  // (l.origin()) and the quillory scheme are expected to pass without being listed.
  Ledger l({make_temp_dir()}, {"--allow-origin", "http://127.0.0.1:5173"});
  l.sign_up();
  struct Case {
    std::string origin;
    bool allowed;
  } cases[] = {
      {"quillory://localhost", true}, {l.origin(), true}, {"http://127.0.0.1:5173", true},
      {"http://evil.example", false}, {"quillory://localhost.evil", false},
  };
  for (const auto& c : cases) {
    // The preflight asks for PATCH, both request headers and private-network access. Even a
    // refused origin gets 204; only the Allow-Origin header is missing.
    Reply pre = l.call("OPTIONS", "/api/orders/1/status", std::nullopt, "",
                       {{"Origin", c.origin},
                        {"Access-Control-Request-Method", "PATCH"},
                        {"Access-Control-Request-Headers", "authorization,content-type"},
                        {"Access-Control-Request-Private-Network", "true"}});
    EXPECT_EQ(pre.status, 204) << c.origin;
    // Reply::header returns "" for an absent header, so an expected "" means the header was not
    // sent.
    EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), c.allowed ? c.origin : "") << c.origin;
    if (c.allowed) {
      EXPECT_EQ(pre.header("Access-Control-Allow-Methods"), "GET, POST, PUT, PATCH, DELETE");
      EXPECT_EQ(pre.header("Access-Control-Allow-Headers"), "Authorization, Content-Type");
      EXPECT_EQ(pre.header("Access-Control-Allow-Private-Network"), "true");
    }
    // Plain answers and failures carry it as well.
    Reply get = l.call("GET", "/api/auth/status", std::nullopt, "", {{"Origin", c.origin}});
    EXPECT_EQ(get.header("Access-Control-Allow-Origin"), c.allowed ? c.origin : "");
    // No token is sent, so this is a 401 failure. Error answers must carry the same Allow-Origin,
    // or a browser could not read the failure.
    Reply fail = l.call("GET", "/api/customers", std::nullopt, "", {{"Origin", c.origin}});
    EXPECT_EQ(fail.status, 401);
    EXPECT_EQ(fail.header("Access-Control-Allow-Origin"), c.allowed ? c.origin : "");
    if (c.allowed) {
      // Browsers hide Content-Disposition from scripts unless it is exposed, so it must be listed
      // here for allowed origins.
      EXPECT_EQ(get.header("Access-Control-Expose-Headers"), "Content-Disposition");
    }
  }
  // The query string must not stop the manifest from being matched. It must not be cached, and it
  // must answer the app's own origin.
  Reply manifest = l.call("GET", "/client/manifest.json?t=1", std::nullopt, "", {{"Origin", "quillory://localhost"}});
  EXPECT_EQ(manifest.body, (json{{"enabled", false}}));
  EXPECT_EQ(manifest.header("Cache-Control"), "no-store");
  EXPECT_EQ(manifest.header("Access-Control-Allow-Origin"), "quillory://localhost");
}

// Each refusal must have its exact status and message and a JSON content type. Afterwards the
// lists still hold only the customer and log entry made by customer(), so no refused request wrote
// anything.
TEST_F(LedgerTest, BadInputIsRefusedAndChangesNothing) {
  std::int64_t c = customer();
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    int status;
    const char* message;
  } cases[] = {
      {"POST", "/api/orders", "{\"customer_id\":", 400, "请求内容不是有效的 JSON"},
      {"POST", "/api/orders", "[1,2]", 400, "请求内容必须是 JSON 对象"},
      {"POST", "/api/orders", "", 400, "请求内容不是有效的 JSON"},
      {"POST", "/api/customers", "{\"name\":\"\xff\xfe\"}", 400, "请求内容不是有效的 JSON"},
      {"POST", "/api/customers", "{\"name\":[\"x\"]}", 400, "客户名称必须是文本"},
      {"POST", "/api/orders", "{\"customer_id\":" + std::to_string(c) + ",\"items\":{}}", 400, "商品明细必须是列表"},
      {"PUT", "/api/settings", "{\"registration_open\":1}", 400, "允许注册必须是 true 或 false"},
      {"GET", "/api/orders/1e3", "", 400, "订单编号无效"},
      {"GET", "/api/orders/-1", "", 400, "订单编号无效"},
      {"DELETE", "/api/customers/abc", "", 400, "客户编号无效"},
      {"GET", "/api/unknown", "", 404, "接口不存在"},
      {"GET", "/api/orders/1/items", "", 404, "接口不存在"},
      {"DELETE", "/api/orders/1", "", 405, "不支持的请求方法"},
      {"PUT", "/api/auth/login", "{}", 405, "不支持的请求方法"},
  };
  for (const auto& cs : cases) {
    // raw_call sends the body text untouched, so truncated JSON, an empty body and the invalid
    // UTF-8 bytes in a name reach the server as written. call would re-serialize them through
    // json.
    Reply r = ledger->raw_call(cs.method, cs.path, cs.body, "application/json", token);
    EXPECT_EQ(r.status, cs.status) << cs.method << " " << cs.path << " " << cs.body;
    EXPECT_EQ(r.message(), cs.message) << cs.method << " " << cs.path;
    // rfind with position 0 is a starts-with test, so a charset suffix after application/json
    // still passes.
    EXPECT_EQ(r.header("Content-Type").rfind("application/json", 0), 0u);
  }
  // 33 MiB is beyond the 32 MiB limit.
  Reply huge = ledger->raw_call("POST", "/api/customers", std::string(33u << 20, ' '), "application/json", token);
  // 33u << 20 is 34,603,008 bytes, one MiB over the limit. The body is refused with 413 and never
  // parsed.
  EXPECT_EQ(huge.status, 413);
  EXPECT_EQ(huge.message(), "请求内容过大");
  // One customer, no orders and one log entry are all that exist after the refusals.
  EXPECT_EQ(get("/api/customers?page_size=100").body["data"].size(), 1u);
  EXPECT_EQ(get("/api/orders?page_size=100").body["data"].size(), 0u);
  EXPECT_EQ(get("/api/order-operation-logs?page_size=100").body["data"].size(), 1u);
}

namespace {

// Reads an event stream on its own thread and keeps what arrived.
class StreamReader {
 public:
  // The client is owned by the reader, not the thread, so the destructor can call stop() on the
  // very client the thread is blocked in.
  StreamReader(int port, const std::string& token) {
    cli_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    thread_ = std::thread([this, token] {
      httplib::Client& cli = *cli_;
      // The 30 s read timeout bounds how long a silent stream can keep the thread, and so the
      // destructor's join, waiting.
      cli.set_read_timeout(30, 0);
      auto res = cli.Get(
          ("/api/events?session_token=" + token).c_str(),
          [this](const httplib::Response& r) {
            // The response handler runs before any body bytes arrive and records the status.
            // Returning true lets the body be read.
            status_ = r.status;
            return true;
          },
          [this](const char* data, size_t n) {
            // Chunks are appended under the mutex because text() copies text_ from the test
            // thread. Returning false once stop_ is set makes httplib abandon the request.
            std::lock_guard lock(mutex_);
            text_.append(data, n);
            return !stop_;
          });
      // Set whenever Get returns: the server closed the stream, the read timed out, or the reader
      // was stopped.
      ended_ = true;
    });
  }
  // stop_ goes first so the next chunk aborts. cli_->stop() breaks a blocked read, and the join
  // must finish before the members the thread uses are destroyed.
  ~StreamReader() {
    stop_ = true;
    cli_->stop();
    thread_.join();
  }
  // Polls every 10 ms, copying the whole text each time, and returns true as soon as needle
  // appears anywhere in it.
  bool wait_for(const std::string& needle, int ms = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Returns a copy so callers can search it without holding the lock while the thread keeps
  // appending.
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  int status() const { return status_; }
  bool ended() const { return ended_; }

 private:
  std::unique_ptr<httplib::Client> cli_;
  std::thread thread_;
  std::mutex mutex_;
  std::string text_;
  std::atomic<int> status_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
};

}  // namespace

TEST_F(LedgerTest, EventStreamsGetEveryChange) {
  // A second sign-in of the same user gives a separate session, with a stream that can be ended on
  // its own.
  std::string second = ledger->login("admin", "secret");
  StreamReader a(ledger->port(), token);
  StreamReader b(ledger->port(), second);
  // Waiting for the retry line ensures both streams are open before any write. Events sent earlier
  // would otherwise be missed.
  ASSERT_TRUE(a.wait_for("retry: 3000"));
  ASSERT_TRUE(b.wait_for("retry: 3000"));
  EXPECT_EQ(a.status(), 200);

  // customer() is the write behind the first "customers" event expected below.
  std::int64_t c = customer();
  post("/api/orders", {{"customer_id", c}, {"items", {{{"product_id", 7}, {"sale_mode", "piece"}, {"quantity", 1}, {"unit_price", 1}}}}});
  put("/api/settings", {{"app_title", "x"}});
  put("/api/brick-specs", {{"specs", json::array()}});
  patch("/api/customers/" + std::to_string(c), {{"name", "新名字"}});
  post("/api/orders", {{"customer_id", c}, {"items", json::array()}});  // refused: no event
  // Expected sequence: customer() gives customers, the order gives orders, then settings and
  // brick-specs. The customer rename is expected to arrive as an orders change.
  std::string expected =
      "event: data-change\ndata: {\"resource\":\"customers\"}\n\n"
      "event: data-change\ndata: {\"resource\":\"orders\"}\n\n"
      "event: data-change\ndata: {\"resource\":\"settings\"}\n\n"
      "event: data-change\ndata: {\"resource\":\"brick-specs\"}\n\n"
      "event: data-change\ndata: {\"resource\":\"orders\"}\n\n";
  for (StreamReader* s : {&a, &b}) {
    // Searching for the whole concatenation checks both the order of the events and that nothing
    // came between them.
    ASSERT_TRUE(s->wait_for(expected)) << s->text();
    // No data-change may follow the expected run, so the refused order sent no event.
    EXPECT_EQ(s->text().find("data-change", s->text().find(expected) + expected.size()), std::string::npos);
  }

  // Signing out ends that session's stream only.
  ledger->raw_call("POST", "/api/auth/logout", "", "", second);
  // Polls up to 5 s for b's stream to be closed by the server.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!b.ended() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(b.ended());
  EXPECT_FALSE(a.ended());

  // After logout the old token can no longer open a stream, and neither can a request without one.
  EXPECT_EQ(ledger->call("GET", "/api/events?session_token=" + second).status, 401);
  EXPECT_EQ(ledger->call("GET", "/api/events").status, 401);
}

// A second service on a port already taken must fail instead of sharing it:
// requests split between two databases would look like lost records.
TEST(Listening, ASecondServiceCannotTakeAPortInUse) {
  // first holds a real port. second is told to listen on exactly that port instead of 0.
  Ledger first;
  auto dir = make_temp_dir();
  ledger::LedgerService second(
      ledger::parse_options({"--listen", "127.0.0.1:" + std::to_string(first.port()), "--data-dir", dir.string()}));
  // bind must throw rather than share the port.
  EXPECT_THROW(second.bind(), std::runtime_error);
  // The error_code overload keeps a cleanup failure from throwing.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
