/*
 * Implements the test harness. Each Ledger builds a service from command-line options on an
 * OS-chosen loopback port with its own data directory, runs it on a background thread, and tears
 * both down in reverse order. call serializes an optional JSON body and hands it to raw_call,
 * which opens a fresh httplib client per request and copies the answer into a Reply. LedgerTest's
 * customer and order helpers build their requests on top of these calls.
 */
#include "ledger_fixture.h"

#include <unistd.h>

#include <atomic>
#include <random>

#include "options.h"

namespace ledger_test {

std::filesystem::path make_temp_dir() {
  // The process id plus a per-process counter keep directory names apart across Ledgers in one run
  // and across test processes running at once.
  static std::atomic<int> counter{0};
  auto base = std::filesystem::temp_directory_path() /
              ("quillory-ledger-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // Clears anything left under the same name by an earlier process with the same pid.
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  return base;
}

Ledger::Ledger(std::filesystem::path dir, std::vector<std::string> extra) : dir_(std::move(dir)) {
  // Port 0 makes the OS pick a free port. The extra arguments are appended after the defaults.
  std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--data-dir", dir_.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  service_ = std::make_unique<ledger::LedgerService>(ledger::parse_options(args));
  // Binding before the thread starts means port_ is known and connections succeed once the
  // constructor returns.
  port_ = service_->bind();
  thread_ = std::thread([this] { service_->run(); });
}

Ledger::~Ledger() {
  // The service is stopped and joined, then destroyed, before its data directory is deleted.
  service_->stop();
  thread_.join();
  service_.reset();
  std::error_code ec;
  // The error_code overload keeps a cleanup failure from throwing out of a destructor.
  std::filesystem::remove_all(dir_, ec);
}

Reply Ledger::call(const std::string& method, const std::string& path, const std::optional<json>& body,
                   const std::string& token, httplib::Headers headers) {
  // Without a body, both the body text and the content type are sent empty.
  return raw_call(method, path, body ? body->dump() : "", body ? "application/json" : "", token,
                  std::move(headers));
}

Reply Ledger::raw_call(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& content_type, const std::string& token, httplib::Headers headers) {
  httplib::Client cli("127.0.0.1", port_);
  cli.set_read_timeout(60, 0);
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  auto send = [&]() -> httplib::Result {
    if (method == "GET") return cli.Get(path.c_str(), headers);
    if (method == "POST") return cli.Post(path.c_str(), headers, body, content_type.c_str());
    if (method == "PUT") return cli.Put(path.c_str(), headers, body, content_type.c_str());
    if (method == "PATCH") return cli.Patch(path.c_str(), headers, body, content_type.c_str());
    if (method == "DELETE") return cli.Delete(path.c_str(), headers, body, content_type.c_str());
    // Any method not named above is sent as OPTIONS.
    return cli.Options(path.c_str(), headers);
  };
  httplib::Result res = send();
  Reply r;
  // A transport failure is recorded as a test failure, and a Reply with status 0 and an empty body
  // is returned.
  if (!res) {
    ADD_FAILURE() << method << " " << path << ": no answer (" << httplib::to_string(res.error()) << ")";
    return r;
  }
  r.status = res->status;
  r.raw = res->body;
  r.headers = res->headers;
  // With exceptions off, a non-JSON body yields a discarded json value instead of throwing.
  r.body = json::parse(res->body, nullptr, false);
  return r;
}

std::string Ledger::sign_up(const std::string& user, const std::string& password) {
  Reply r = call("POST", "/api/auth/register", json{{"username", user}, {"password", password}});
  EXPECT_EQ(r.status, 200) << r.raw;
  return r.body["data"].value("token", "");
}

std::string Ledger::login(const std::string& user, const std::string& password) {
  Reply r = call("POST", "/api/auth/login", json{{"username", user}, {"password", password}});
  EXPECT_EQ(r.status, 200) << r.raw;
  return r.body["data"].value("token", "");
}

std::int64_t LedgerTest::customer(const std::string& name, const std::string& phone) {
  Reply r = post("/api/customers", {{"name", name}, {"phone", phone}, {"address", "工地"}, {"notes", ""}});
  EXPECT_EQ(r.status, 201) << r.raw;
  return r.body["data"].value("id", std::int64_t{0});
}

Reply LedgerTest::order(std::int64_t customer_id, const json& items, const json& extra) {
  // A braced single line arrives as the line itself.
  json list = items.is_object() ? json::array({items}) : items;
  // The fixed sale time 2024-03-05T08:07 is why orders made through this helper are numbered
  // SO20240305-NNNN.
  json body = {{"customer_id", customer_id}, {"items", list},         {"notes", ""},
               {"sold_at", "2024-03-05T08:07"}, {"payment_status", "paid"}, {"price_source", "manual"}};
  // Keys in extra overwrite the defaults or add new fields, such as a different sold_at or
  // payment_status.
  for (auto& [k, v] : extra.items()) body[k] = v;
  return post("/api/orders", body);
}

}  // namespace ledger_test
