// Routing, the answer envelope, CORS and list pages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_message.h"

namespace ledger {

using nlohmann::json;

struct Caller {
  std::int64_t account_id = 0;
  std::string username;
  std::int64_t session_id = 0;
};

class ApiRequest {
 public:
  ApiRequest(const HttpRequest& r, std::vector<std::string> p) : http(r), params(std::move(p)) {}

  const HttpRequest& http;
  std::vector<std::string> params;  // the path's {} segments
  std::optional<Caller> caller;

  // The body as a JSON object; refuses malformed JSON and other kinds.
  const json& body();
  // The body's text, refused with 415 unless it is sent as JSON.
  const std::string& json_text() const;
  // A {} segment that must be a positive integer.
  std::int64_t path_id(size_t index, const std::string& what) const;
  std::optional<std::string> query(const char* key) const { return http.param(key); }
  const Caller& who() const { return *caller; }

 private:
  std::optional<json> body_;
};

using Handler = std::function<void(ApiRequest&, HttpResponse&)>;
using Authenticator = std::function<std::optional<Caller>(const std::string& token)>;

enum class Access {
  open,
  session,  // a bearer token
  stream,   // a token in the `session_token` query: an event source cannot send headers
};

// "application/json", with parameters; any charset but UTF-8 is refused.
bool is_json_media_type(std::string_view type);

void send_data(HttpResponse& res, const json& data, int status = 200);
void send_json(HttpResponse& res, const json& whole, int status = 200);
void send_error(HttpResponse& res, int status, const std::string& code, const std::string& message);
// Sends a shared body without copying it.
void send_shared(HttpResponse& res, std::shared_ptr<const std::string> body, const char* content_type);

// page_size 1-500 (default 100) and page >= 1 (default 1) of a list query.
struct Page {
  std::int64_t size = 100;
  std::int64_t offset = 0;
};
Page read_page(const ApiRequest& req);

class CorsPolicy {
 public:
  explicit CorsPolicy(std::set<std::string> origins) : origins_(std::move(origins)) {}
  bool allows(const std::string& origin) const { return origins_.count(origin) > 0; }
  // Adds the answer headers for an allowed Origin; nothing otherwise.
  void apply(const HttpRequest& req, HttpResponse& res) const;
  void preflight(const HttpRequest& req, HttpResponse& res) const;

 private:
  std::set<std::string> origins_;
};

class Router {
 public:
  Router(CorsPolicy cors, Authenticator auth) : cors_(std::move(cors)), auth_(std::move(auth)) {}

  // Patterns are paths whose "{}" segments match any one segment; a final
  // "*" matches one or more segments.
  void add(const std::string& method, const std::string& pattern, Access access, Handler h);
  // Lets an added route take bodies up to `bytes` (others take kSmallBody).
  void limit_body(const std::string& method, const std::string& pattern, size_t bytes);
  // The largest body the route for this request takes.
  size_t body_limit(const std::string& method, const std::string& path) const;
  static constexpr size_t kSmallBody = 8u << 20;

  void dispatch(const HttpRequest& req, HttpResponse& res);
  // A refusal made before any route ran (by the server), in the same envelope;
  // an empty message takes the status's own.
  void refuse(const HttpRequest& req, HttpResponse& res, int status, const std::string& message = "") const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Access access;
    Handler handler;
    size_t body_limit = kSmallBody;
  };
  // The route for `method` on `path`, with its {} segments in `params`;
  // `path_known` tells whether any method has that path.
  const Route* find(const std::string& method, const std::string& path, std::vector<std::string>& params,
                    bool& path_known) const;
  std::optional<Caller> check_access(const HttpRequest& req, Access access) const;

  CorsPolicy cors_;
  Authenticator auth_;
  std::vector<Route> routes_;
};

std::string bearer_token(const HttpRequest& req);

}  // namespace ledger
