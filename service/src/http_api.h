// Routing, the answer envelope, CORS and the request log.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ledger {

using nlohmann::json;

struct Caller {
  std::int64_t account_id = 0;
  std::string username;
  std::int64_t session_id = 0;
};

class ApiRequest {
 public:
  ApiRequest(const httplib::Request& r, std::vector<std::string> p) : http(r), params(std::move(p)) {}

  const httplib::Request& http;
  std::vector<std::string> params;  // the path's {} segments
  std::optional<Caller> caller;

  // The body as a JSON object; refuses malformed JSON and other kinds.
  const json& body();
  // A {} segment that must be a positive integer.
  std::int64_t path_id(size_t index, const std::string& what) const;
  std::optional<std::string> query(const char* key) const;
  const Caller& who() const { return *caller; }

 private:
  std::optional<json> body_;
};

using Handler = std::function<void(ApiRequest&, httplib::Response&)>;
using Authenticator = std::function<std::optional<Caller>(const std::string& token)>;

enum class Access { open, session };

void send_data(httplib::Response& res, const json& data, int status = 200);
void send_json(httplib::Response& res, const json& whole, int status = 200);
void send_error(httplib::Response& res, int status, const std::string& code, const std::string& message);
// Sends a shared body without copying it.
void send_shared(httplib::Response& res, std::shared_ptr<const std::string> body, const char* content_type);

class CorsPolicy {
 public:
  explicit CorsPolicy(std::set<std::string> origins) : origins_(std::move(origins)) {}
  bool allows(const std::string& origin) const { return origins_.count(origin) > 0; }
  // Adds the answer headers for an allowed Origin; nothing otherwise.
  void apply(const httplib::Request& req, httplib::Response& res) const;
  void preflight(const httplib::Request& req, httplib::Response& res) const;

 private:
  std::set<std::string> origins_;
};

class Router {
 public:
  Router(CorsPolicy cors, Authenticator auth) : cors_(std::move(cors)), auth_(std::move(auth)) {}

  // Patterns are paths whose "{}" segments match any one segment; a final
  // "*" matches one or more segments.
  void add(const std::string& method, const std::string& pattern, Access access, Handler h);
  // Routes every request of `server` through this router.
  void install(httplib::Server& server);

  void dispatch(const httplib::Request& req, httplib::Response& res);

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Access access;
    Handler handler;
  };
  CorsPolicy cors_;
  Authenticator auth_;
  std::vector<Route> routes_;
};

std::string bearer_token(const httplib::Request& req);

}  // namespace ledger
