// Refusals that tell the user why: bodies that are not JSON, a full disk,
// a damaged ledger at start.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "free_port.h"
#include "http_api.h"
#include "ledger_fixture.h"

using namespace ledger_test;

// Each case pairs a Content-Type value with whether ledger::is_json_media_type must accept it.
// Type and subtype match without regard to case, and spaces around the semicolon and a quoted
// charset are allowed. A charset other than utf-8 rejects the whole type, as do the empty string
// and a lookalike subtype such as jsonp.
TEST(Refusals, JsonMediaTypes) {
  struct Case {
    const char* type;
    bool json;
  } cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON;charset=UTF-8", true},
      {"application/json ; charset=\"utf-8\"", true},
      {"", false},
      {"text/plain", false},
      {"text/plain; charset=utf-8", false},
      {"application/x-www-form-urlencoded", false},
      {"multipart/form-data; boundary=x", false},
      {"application/jsonp", false},
      {"application/json; charset=latin1", false},
  };
  // The streamed type names the failing case in the output.
  for (const auto& c : cases) EXPECT_EQ(ledger::is_json_media_type(c.type), c.json) << c.type;
}

TEST(Refusals, BodiesThatAreNotSentAsJsonChangeNothing) {
  // A fresh ledger with no account yet. The text/plain registration below must be refused before
  // it can create one, which the auth status check then confirms by still reporting enabled as
  // false.
  Ledger l;
  // A foreign page's simple request must not take the first account.
  Reply first = l.raw_call("POST", "/api/auth/register", R"({"username":"evil","password":"x"})", "text/plain");
  EXPECT_EQ(first.status, 415);
  EXPECT_EQ(first.body["error"]["code"], "UNSUPPORTED_MEDIA_TYPE");
  EXPECT_EQ(first.message(), "请求内容必须是 JSON（Content-Type: application/json）");
  EXPECT_EQ(l.call("GET", "/api/auth/status").body["data"]["enabled"], false);

  // sign_up creates a real account through the fixture and returns its token, which every call
  // below uses.
  std::string token = l.sign_up();
  Reply c = l.call("POST", "/api/customers", json{{"name", "甲"}}, token);
  std::string id = std::to_string(c.body["data"]["id"].get<std::int64_t>());
  // The order is serialised once as text so the loop can replay the same bytes under each refused
  // type. Product 8 is the last built-in and is sold by the piece.
  std::string order = json{{"customer_id", c.body["data"]["id"]},
                           {"items", {{{"product_id", 8}, {"sale_mode", "piece"}, {"quantity", 3}, {"unit_price", 1}}}}}
                          .dump();
  // An accepted JSON type with a utf-8 charset parameter must succeed. This shows that the
  // refusals below come from the type and not from the parameter syntax, and it yields an order id
  // for the PATCH routes.
  Reply o = l.raw_call("POST", "/api/orders", order, "application/json; charset=utf-8", token);
  ASSERT_EQ(o.status, 201) << o.raw;
  std::string order_id = std::to_string(o.body["data"]["id"].get<std::int64_t>());
  // The bundle's revision fingerprints the stored data. Comparing it after the loop shows that
  // none of the 44 refused calls (11 endpoints times 4 types) wrote anything.
  std::string revision = l.call("GET", "/api/backup/bundle", std::nullopt, token).body["meta"]["revision"];

  // Each body is valid JSON for its route, so a 415 can only come from the declared Content-Type
  // and not from the content.
  struct Endpoint {
    const char* method;
    std::string path, body;
  } endpoints[] = {
      {"POST", "/api/auth/login", R"({"username":"admin","password":"secret"})"},
      {"POST", "/api/auth/register", R"({"username":"b","password":"x"})"},
      {"POST", "/api/customers", R"({"name":"乙"})"},
      {"PATCH", "/api/customers/" + id, R"({"name":"丙"})"},
      {"POST", "/api/orders", order},
      {"PATCH", "/api/orders/" + order_id, order},
      {"PATCH", "/api/orders/" + order_id + "/status", R"({"status":"cancelled"})"},
      {"PUT", "/api/settings", R"({"app_title":"x"})"},
      {"PUT", "/api/brick-specs", R"({"specs":[]})"},
      {"POST", "/api/restore/sql", R"({"sql":""})"},
      {"POST", "/api/restore/excel", R"({"customers":[],"orders":[]})"},
  };
  // The four types are plain text, a form type, no type at all, and JSON with a charset other than
  // utf-8. Every endpoint must answer 415 to each of them.
  for (const auto& e : endpoints)
    for (const char* type : {"text/plain", "application/x-www-form-urlencoded", "", "application/json; charset=latin1"}) {
      Reply r = l.raw_call(e.method, e.path, e.body, type, token);
      EXPECT_EQ(r.status, 415) << e.method << " " << e.path << " as " << type << ": " << r.raw;
    }
  EXPECT_EQ(l.call("GET", "/api/backup/bundle", std::nullopt, token).body["meta"]["revision"], revision);
}

namespace {

// Result of Process::wait.
struct Exit {
  int status = -1;  // exit status, or -1 when still running
  // Everything the process wrote to stderr. It is filled only once the process has exited.
  std::string err;
};

// The executable with its stderr read through a pipe; a shell command line
// lets a test start it inside namespaces of its own.
class Process {
 public:
  // The child points stderr at the pipe's write end, closes both original ends and replaces itself
  // through execv. argv[0] is used as a path with no search, and exit code 127 means the exec
  // failed. The parent closes its copy of the write end, so a read sees end of file once the child
  // and anything it started have exited.
  explicit Process(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      ::close(fds[1]);
      // The char pointers point into argv's strings, which stay alive until execv replaces the
      // process. The const_cast is needed only because execv's signature takes char* const[].
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent keeps only the read end.
    err_ = fds[0];
  }
  // A child that was never reaped gets SIGTERM and is waited for, so no process outlives the test.
  // The pipe is closed either way.
  ~Process() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(err_);
  }
  // Waits for the exit, up to `seconds`; reads what it wrote on stderr.
  Exit wait(int seconds) {
    Exit r;
    // Polls every 50 ms, so seconds * 20 rounds cover about `seconds`. For example, wait(30) makes
    // at most 600 checks. If the process has not exited by then, status stays -1.
    for (int i = 0; i < seconds * 20 && !exited_; ++i) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        // A normal exit gives its code, and a signal gives 128 plus its number, as a shell reports
        // it. Death by SIGTERM, for example, gives 128 + 15 = 143.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    // stderr is read only after the exit, because the child's end is closed by then and read stops
    // at end of file instead of blocking.
    if (exited_) {
      char buf[4096];
      for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<size_t>(n));
    }
    return r;
  }
  // SIGTERM, then the exit status.
  int stop() {
    ::kill(pid_, SIGTERM);
    // Returns 0 when SIGTERM leads to a clean exit, or -1 if the process is still running after 30
    // s.
    return wait(30).status;
  }
  bool running() {
    int st = 0;
    // A WNOHANG wait returns 0 while the child is alive, so true means not yet exited.
    return !exited_ && ::waitpid(pid_, &st, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  bool exited_ = false;
};

// Polls the status route up to 200 times, 25 ms apart (about 5 s plus request time), and gives up
// early once the process is gone. Any reply at all counts, whatever its status.
bool answers(int port, Process& p) {
  httplib::Client cli("127.0.0.1", port);
  for (int i = 0; i < 200 && p.running(); ++i) {
    if (cli.Get("/api/auth/status")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

void overwrite(const std::filesystem::path& file, std::uintmax_t offset, size_t length) {
  // Opening for both reading and writing keeps the existing contents; only the bytes in [offset,
  // offset + length) are replaced with a fixed filler byte.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  std::string junk(length, '\xA5');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

}  // namespace

TEST(Refusals, ADamagedLedgerIsRefusedAtStartWithOneLine) {
  // The first case overwrites three 4096-byte pages, starting at the page boundary at or below
  // half the file. For a 1,000,000-byte file, 500000 / 4096 = 122 and 122 * 4096 = 499712, so
  // bytes 499712 through 511999 are replaced. The second case overwrites the first 100 bytes.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> damage;
  } cases[] = {
      {"pages in the middle overwritten",
       [](const std::filesystem::path& f) { overwrite(f, std::filesystem::file_size(f) / 2 / 4096 * 4096, 3 * 4096); }},
      {"the header overwritten", [](const std::filesystem::path& f) { overwrite(f, 0, 100); }},
  };
  for (const auto& c : cases) {
    auto dir = make_temp_dir();
    int port = free_port();
    // Both runs use the same data directory and port, so the second start finds exactly what the
    // first one left behind.
    std::vector<std::string> argv = {QUILLORY_LEDGER_EXE, "--listen", "127.0.0.1:" + std::to_string(port),
                                     "--data-dir", dir.string()};
    {
      // A ledger of some size, closed cleanly: the file alone holds it.
      Process fill(argv);
      ASSERT_TRUE(answers(port, fill));
      httplib::Client cli("127.0.0.1", port);
      auto reg = cli.Post("/api/auth/register", R"({"username":"a","password":"b"})", "application/json");
      ASSERT_TRUE(reg && reg->status == 200);
      httplib::Headers auth = {{"Authorization", "Bearer " + json::parse(reg->body)["data"]["token"].get<std::string>()}};
      // Sixty customers with 300-character notes make the file large enough for the middle pages
      // to hold data. The replies to these posts are not checked.
      for (int i = 0; i < 60; ++i)
        cli.Post("/api/customers", auth,
                 json{{"name", "客户" + std::to_string(i)}, {"notes", std::string(300, 'n')}}.dump(),
                 "application/json");
      // The clean stop happens inside the block, so fill's destructor has run and the service is
      // gone before the file is damaged.
      EXPECT_EQ(fill.stop(), 0);
    }
    // No write-ahead file may remain beside the database. That way the damage hits the only copy
    // of the data.
    ASSERT_FALSE(std::filesystem::exists(dir / "ledger.db-wal"));
    ASSERT_TRUE(std::filesystem::exists(dir / "ledger.db"));
    c.damage(dir / "ledger.db");
    Process p(argv);
    // A status of -1 here means the service kept running on the damaged file instead of refusing
    // it.
    Exit r = p.wait(30);
    EXPECT_NE(r.status, 0) << c.what;
    EXPECT_NE(r.status, -1) << c.what << ": still running";
    // Exactly one newline, and the text starts with the program's name prefix. Together these
    // require a single line of explanation.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.rfind("quillory-ledger: ", 0), 0u) << r.err;
    std::filesystem::remove_all(dir);
  }
}

TEST(Refusals, AFullDiskSaysSoAndNamesWhatWasNotSaved) {
  auto dir = make_temp_dir();
  int port = free_port();
  // A disk of 1 MiB: a tmpfs in a user and mount namespace of the service's own.
  Process p({"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
             "mount -t tmpfs -o size=1m tmpfs \"$0\" && exec \"$1\" --listen 127.0.0.1:\"$2\" --data-dir \"$0\"",
             dir.string(), QUILLORY_LEDGER_EXE, std::to_string(port)});
  // Where user namespaces or tmpfs mounts are not allowed, the shell fails before the service ever
  // answers. The test is then skipped, and stderr shows why.
  if (!answers(port, p)) {
    Exit r = p.wait(5);
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "no tmpfs in a user namespace here: " << r.err;
  }
  httplib::Client cli("127.0.0.1", port);
  // Allows answers of up to 30 s while the disk fills.
  cli.set_read_timeout(30, 0);
  auto reg = cli.Post("/api/auth/register", R"({"username":"a","password":"b"})", "application/json");
  ASSERT_TRUE(reg && reg->status == 200);
  httplib::Headers auth = {{"Authorization", "Bearer " + json::parse(reg->body)["data"]["token"].get<std::string>()}};

  int saved = 0, status = 0;
  std::string body;
  // Each customer carries about 2 KB of notes, so 2000 of them (about 4 MB) cannot fit on 1 MiB.
  // The loop stops at the first answer other than 201 and keeps its status and body, which are 0
  // and empty when no reply came at all.
  for (int i = 0; i < 2000; ++i) {
    json customer = {{"name", "客户" + std::to_string(i)}, {"notes", std::string(2000, 'n')}};
    auto r = cli.Post("/api/customers", auth, customer.dump(), "application/json");
    status = r ? r->status : 0;
    if (status != 201) {
      body = r ? r->body : "";
      break;
    }
    ++saved;
  }
  EXPECT_GT(saved, 0);
  // 507 is HTTP's Insufficient Storage.
  ASSERT_EQ(status, 507) << body;
  json error = json::parse(body)["error"];
  EXPECT_EQ(error["code"], "DISK_FULL");
  // The message names what was not saved, here the customer record.
  EXPECT_EQ(error["message"], "磁盘空间不足，客户资料未保存");

  // What was saved before is all there, and the service still answers.
  auto list = cli.Get("/api/customers?page_size=500", auth);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  // Every customer answered with 201 must be listed, no more and no fewer. This relies on the
  // 500-row page holding all of them.
  EXPECT_EQ(json::parse(list->body)["data"].size(), static_cast<size_t>(saved));
  // Customer 1 is the first one saved. The order may still fit, but if it is refused, its message
  // must name the sales record instead.
  auto order = cli.Post("/api/orders", auth,
                        json{{"customer_id", 1},
                             {"notes", std::string(2000, 'n')},
                             {"items", {{{"product_id", 8}, {"sale_mode", "piece"}, {"quantity", 3}, {"unit_price", 1}}}}}
                            .dump(),
                        "application/json");
  ASSERT_TRUE(order);
  if (order->status != 201) {
    EXPECT_EQ(json::parse(order->body)["error"]["message"], "磁盘空间不足，销售记录未保存");
  }
  // The session outlives the full disk.
  EXPECT_EQ(cli.Get("/api/auth/me", auth)->status, 200);
  std::filesystem::remove_all(dir);
}
