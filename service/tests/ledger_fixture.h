// A ledger service on a free loopback port with its own data dir, and a
// small client for talking to it over real HTTP.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "ledger_service.h"

namespace ledger_test {

using nlohmann::json;

struct Reply {
  int status = 0;
  json body;
  std::string raw;
  httplib::Headers headers;
  std::string header(const std::string& k) const {
    auto it = headers.find(k);
    return it == headers.end() ? "" : it->second;
  }
  std::string message() const { return body.is_object() ? body["error"].value("message", "") : ""; }
};

std::filesystem::path make_temp_dir();

class Ledger {
 public:
  explicit Ledger(std::filesystem::path dir = make_temp_dir(), std::vector<std::string> extra = {});
  ~Ledger();

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& dir() const { return dir_; }

  Reply call(const std::string& method, const std::string& path, const std::optional<json>& body = std::nullopt,
             const std::string& token = "", httplib::Headers headers = {});
  Reply raw_call(const std::string& method, const std::string& path, const std::string& body,
                 const std::string& content_type, const std::string& token = "", httplib::Headers headers = {});

  // Registers (or signs in) and returns the token.
  std::string sign_up(const std::string& user = "admin", const std::string& password = "secret");
  std::string login(const std::string& user, const std::string& password);

 private:
  std::filesystem::path dir_;
  std::unique_ptr<ledger::LedgerService> service_;
  std::thread thread_;
  int port_ = 0;
};

// A signed-in ledger with one customer, for most tests.
class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ledger = std::make_unique<Ledger>();
    token = ledger->sign_up();
  }
  Reply get(const std::string& path) { return ledger->call("GET", path, std::nullopt, token); }
  Reply post(const std::string& path, const json& body) { return ledger->call("POST", path, body, token); }
  Reply put(const std::string& path, const json& body) { return ledger->call("PUT", path, body, token); }
  Reply patch(const std::string& path, const json& body) { return ledger->call("PATCH", path, body, token); }
  Reply del(const std::string& path) { return ledger->call("DELETE", path, std::nullopt, token); }

  std::int64_t customer(const std::string& name = "张三", const std::string& phone = "13800000000");
  // A one-line order; `item` is merged over a washed-sand line by the ton.
  Reply order(std::int64_t customer_id, const json& items, const json& extra = json::object());

  std::unique_ptr<Ledger> ledger;
  std::string token;
};

}  // namespace ledger_test
