// Sign-in under a flood: bounded password checks, delays after failures,
// the same work for names that do not exist.
#include <sys/resource.h>

#include <fstream>

#include "api_error.h"
#include "ledger_fixture.h"
#include "sign_in_gate.h"

using namespace ledger_test;
using namespace std::chrono_literals;

namespace {

double rss_mib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

json credentials(const std::string& user, const std::string& password) {
  return {{"username", user}, {"password", password}};
}

}  // namespace

TEST(SignInRules, DelayGrowsAfterAFewFailuresAndStaysShort) {
  struct Case {
    int failures;
    std::chrono::milliseconds delay;
  } cases[] = {{0, 0ms}, {3, 0ms}, {4, 250ms}, {5, 500ms}, {7, 2000ms}, {8, 3000ms}, {1000, 3000ms}};
  for (const auto& c : cases) EXPECT_EQ(ledger::failure_delay(c.failures), c.delay) << c.failures;
}

TEST(SignInRules, FailuresAreForgottenAfterAQuietPeriodAndTheTableStaysSmall) {
  ledger::FailureLog log(3, std::chrono::seconds(60));
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) log.record("admin", t0);
  EXPECT_EQ(log.failures("admin", t0 + 59s), 5);
  EXPECT_EQ(log.failures("admin", t0 + 61s), 0);
  log.record("admin", t0 + 61s);  // starts again from one
  EXPECT_EQ(log.failures("admin", t0 + 61s), 1);
  log.forget("admin");
  EXPECT_EQ(log.failures("admin", t0 + 61s), 0);

  // Made-up names never grow it past its capacity; the oldest goes first.
  for (int i = 0; i < 100; ++i) log.record("name" + std::to_string(i), t0 + std::chrono::seconds(i));
  EXPECT_EQ(log.size(), 3u);
  EXPECT_EQ(log.failures("name99", t0 + 100s), 1);
  EXPECT_EQ(log.failures("name0", t0 + 100s), 0);
}

TEST(SignInRules, ALineThatIsFullOrDoesNotMoveIsRefused) {
  ledger::SignInGate gate({1, 1, 100ms});
  auto refused = [&](const char* key) {
    try {
      gate.enter({key});
      return std::string("admitted");
    } catch (const ledger::ApiError& e) {
      return std::to_string(e.status) + " " + e.what();
    }
  };
  {
    auto held = gate.enter({"a"});
    std::string waited;
    std::thread second([&] { waited = refused("b"); });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(refused("c"), "503 登录请求过多，请稍后再试");  // the line of one is taken by b
    second.join();
    EXPECT_EQ(waited, "503 登录请求过多，请稍后再试");  // b waited, then gave up
  }
  EXPECT_EQ(refused("d"), "admitted");  // the place is free again
}

TEST(SignIn, AFloodOfWrongPasswordsStaysBoundedAndTheRightOneStillGetsIn) {
  Ledger l;
  l.sign_up("admin", "secret");
  double before = rss_mib(), peak = before;
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, rss_mib());
      std::this_thread::sleep_for(5ms);
    }
  });
  std::mutex m;
  std::map<int, int> statuses;
  std::set<std::string> busy_messages, transport;
  std::vector<std::thread> flood;
  for (int t = 0; t < 64; ++t) {
    flood.emplace_back([&, t] {
      for (int i = 0; i < 2; ++i) {
        std::string user = t % 2 ? "admin" : "ghost" + std::to_string(t);
        std::string body = credentials(user, "wrong").dump();
        // A connection of its own each time, as a page that retries would open.
        httplib::Client cli("127.0.0.1", l.port());
        cli.set_read_timeout(60, 0);
        auto r = cli.Post("/api/auth/login", body, "application/json");
        std::lock_guard lock(m);
        ++statuses[r ? r->status : 0];
        if (!r) transport.insert(httplib::to_string(r.error()));
        if (r && r->status == 503) busy_messages.insert(json::parse(r->body)["error"].value("message", ""));
      }
    });
  }
  for (auto& t : flood) t.join();
  done = true;
  sampler.join();

  // Unbounded, 64 checks at once took 64 × 64 MiB.
  EXPECT_LT(peak - before, 400) << "MiB";
  EXPECT_GT(statuses[401], 0);
  EXPECT_EQ(statuses[401] + statuses[503], 128) << (transport.empty() ? "" : *transport.begin());
  for (const auto& msg : busy_messages) EXPECT_EQ(msg, "登录请求过多，请稍后再试");
  Reply in = l.call("POST", "/api/auth/login", credentials("admin", "secret"));
  EXPECT_EQ(in.status, 200) << in.raw;
}

TEST(SignIn, UnknownNamesCostAsMuchWorkAsKnownOnes) {
  Ledger l;
  l.sign_up("admin", "secret");
  auto cpu_of = [&](const std::string& prefix, bool numbered) {
    double start = cpu_seconds();
    for (int i = 0; i < 2; ++i) {
      std::string user = numbered ? prefix + std::to_string(i) : prefix;
      EXPECT_EQ(l.call("POST", "/api/auth/login", credentials(user, "wrong")).status, 401);
    }
    return cpu_seconds() - start;
  };
  // The first unknown name also makes the stand-in hash.
  EXPECT_EQ(l.call("POST", "/api/auth/login", credentials("warm", "wrong")).status, 401);
  double unknown = cpu_of("ghost", true), known = cpu_of("admin", false);
  // Without a check of their own, unknown names cost about 1% of known ones.
  EXPECT_GT(unknown / known, 0.5) << unknown << " s vs " << known << " s";
}
