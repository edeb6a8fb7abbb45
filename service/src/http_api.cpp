/*
 * Turns HTTP requests into handler calls. Router keeps each route as split path segments, where
 * "{}" captures one segment and a trailing "*" captures the rest. dispatch answers preflights,
 * applies CORS, finds the route, checks access, runs the handler and maps any exception to an
 * error body. ApiRequest gives handlers a JSON body checked for its content type and parsed once,
 * plus path ids checked for range. The send helpers wrap payloads as {"data":…} or {"error":…}.
 */
#include "http_api.h"

#include <cctype>
#include <cstdio>

#include "api_error.h"
#include "disk_full.h"
#include "memory_policy.h"

namespace ledger {
namespace {

// Empty segments are dropped, so "//api//orders/" splits to ["api", "orders"] and matches the same
// routes as "/api/orders".
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

std::int64_t query_int(const ApiRequest& req, const char* key, std::int64_t fallback, std::int64_t lo,
                       std::int64_t hi, const char* message) {
  auto v = req.query(key);
  if (!v || v->empty()) return fallback;
  std::int64_t out = 0;
  // At most 9 digits keeps out within 999,999,999 before the range check. A sign or any other
  // character is refused.
  if (v->size() > 9) throw invalid(message);
  for (char c : *v) {
    if (c < '0' || c > '9') throw invalid(message);
    out = out * 10 + (c - '0');
  }
  if (out < lo || out > hi) throw invalid(message);
  return out;
}

// The request headers a page may send: those of them it asks for, or all.
std::string allowed_headers(const std::string& requested) {
  static const char* kAllowed[] = {"Authorization", "Content-Type", "If-None-Match"};
  std::string asked = requested;
  for (char& ch : asked) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string out, all;
  for (const char* h : kAllowed) {
    std::string lower = h;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    all += (all.empty() ? "" : ", ") + std::string(h);
    if (asked.find(lower) != std::string::npos) out += (out.empty() ? "" : ", ") + std::string(h);
  }
  return out.empty() ? all : out;
}

}  // namespace

bool is_json_media_type(std::string_view type) {
  auto lower = [](std::string_view t) {
    std::string out;
    for (char ch : t)
      if (ch != ' ' && ch != '\t' && ch != '"') out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
  };
  size_t semi = type.find(';');
  if (lower(type.substr(0, semi)) != "application/json") return false;
  // Parameters are allowed, but the text is read as UTF-8 whatever a charset says.
  while (semi != std::string_view::npos) {
    size_t next = type.find(';', semi + 1);
    std::string param = lower(type.substr(semi + 1, next == std::string_view::npos ? next : next - semi - 1));
    // Parameters other than charset are ignored; any charset other than utf-8 or utf8 is refused.
    if (param.rfind("charset=", 0) == 0 && param != "charset=utf-8" && param != "charset=utf8") return false;
    semi = next;
  }
  return true;
}

const std::string& ApiRequest::json_text() const {
  // Also what keeps a foreign page's form or text/plain post (no preflight) out.
  if (!is_json_media_type(http.headers.get("Content-Type")))
    throw ApiError(415, "请求内容必须是 JSON（Content-Type: application/json）");
  return http.body;
}

const json& ApiRequest::body() {
  if (!body_) {
    // Parsing with exceptions off yields a discarded value on bad input, which becomes a 400-style
    // invalid error; the result is cached in body_ for later calls.
    json parsed = json::parse(json_text(), nullptr, false);
    if (parsed.is_discarded()) throw invalid("请求内容不是有效的 JSON");
    if (!parsed.is_object()) throw invalid("请求内容必须是 JSON 对象");
    body_ = std::move(parsed);
  }
  return *body_;
}

std::int64_t ApiRequest::path_id(size_t index, const std::string& what) const {
  const std::string& s = params.at(index);
  std::int64_t v = 0;
  // Up to 18 digits keeps v within int64; zero and empty text are refused too.
  bool ok = !s.empty() && s.size() <= 18;
  for (char c : s) {
    if (c < '0' || c > '9') ok = false;
    else v = v * 10 + (c - '0');
  }
  if (!ok || v <= 0) throw invalid(what + "编号无效");
  return v;
}

Page read_page(const ApiRequest& req) {
  Page p;
  p.size = query_int(req, "page_size", 100, 1, 500, "page_size 必须是 1 到 500 之间的整数");
  std::int64_t page = query_int(req, "page", 1, 1, 1'000'000, "page 必须是正整数");
  // For example, page 3 with size 100 gives offset 200; the largest case, 999,999×500, still fits
  // easily.
  p.offset = (page - 1) * p.size;
  return p;
}

void send_json(HttpResponse& res, const json& whole, int status) {
  res.status = status;
  // The replace handler writes invalid UTF-8 in strings as U+FFFD instead of throwing.
  res.set_content(whole.dump(-1, ' ', false, json::error_handler_t::replace), "application/json; charset=utf-8");
}

void send_data(HttpResponse& res, const json& data, int status) {
  send_json(res, json{{"data", data}}, status);
}

void send_error(HttpResponse& res, int status, const std::string& code, const std::string& message) {
  send_json(res, json{{"error", {{"message", message}, {"code", code}}}}, status);
}

void send_shared(HttpResponse& res, std::shared_ptr<const std::string> body, const char* content_type) {
  res.set_shared(std::move(body), content_type);
}

void CorsPolicy::apply(const HttpRequest& req, HttpResponse& res) const {
  // Headers already set are kept, so a second call (from refuse after a handler, or from
  // preflight) changes nothing.
  if (res.has_header("Access-Control-Allow-Origin")) return;
  const std::string& origin = req.headers.get("Origin");
  if (origin.empty() || !allows(origin)) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
  res.set_header("Access-Control-Expose-Headers", "Content-Disposition");
}

void CorsPolicy::preflight(const HttpRequest& req, HttpResponse& res) const {
  res.status = 204;
  const std::string& origin = req.headers.get("Origin");
  // An origin that is not allowed gets a bare 204 with no CORS headers, which the browser treats
  // as a refusal.
  if (origin.empty() || !allows(origin)) return;
  apply(req, res);
  res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE");
  res.set_header("Access-Control-Allow-Headers", allowed_headers(req.headers.get("Access-Control-Request-Headers")));
  res.set_header("Access-Control-Max-Age", "600");
  if (req.headers.get("Access-Control-Request-Private-Network") == "true")
    res.set_header("Access-Control-Allow-Private-Network", "true");
}

std::string bearer_token(const HttpRequest& req) {
  const std::string& h = req.headers.get("Authorization");
  const std::string prefix = "Bearer ";
  // "Bearer " with nothing after it, or any other scheme, gives an empty token.
  if (h.size() <= prefix.size() || h.compare(0, prefix.size(), prefix) != 0) return "";
  return h.substr(prefix.size());
}

void Router::add(const std::string& method, const std::string& pattern, Access access, Handler h) {
  routes_.push_back({method, split_path(pattern), access, std::move(h)});
}

std::optional<Caller> Router::check_access(const HttpRequest& req, Access access) const {
  if (access == Access::open) return std::nullopt;
  // An empty token and an unknown token give two different unauthorized messages.
  std::string token = access == Access::stream ? req.param("session_token").value_or("") : bearer_token(req);
  if (token.empty()) throw unauthorized("请先登录");
  auto caller = auth_(token);
  if (!caller) throw unauthorized("登录已失效，请重新登录");
  return caller;
}

void Router::refuse(const HttpRequest& req, HttpResponse& res, int status, const std::string& message) const {
  cors_.apply(req, res);
  const StatusText& t = status_text(status);
  send_error(res, status, t.code, message.empty() ? t.message : message);
}

void Router::limit_body(const std::string& method, const std::string& pattern, size_t bytes) {
  auto segments = split_path(pattern);
  for (auto& r : routes_)
    if (r.method == method && r.segments == segments) r.body_limit = bytes;
}

size_t Router::body_limit(const std::string& method, const std::string& path) const {
  std::vector<std::string> params;
  bool known = false;
  // HEAD is sized as GET; a path with no route gets kSmallBody.
  const Route* r = find(method == "HEAD" ? "GET" : method, path, params, known);
  return r ? r->body_limit : kSmallBody;
}

const Router::Route* Router::find(const std::string& method, const std::string& path,
                                  std::vector<std::string>& params, bool& path_known) const {
  auto segments = split_path(path);
  path_known = false;
  for (const auto& r : routes_) {
    bool rest = !r.segments.empty() && r.segments.back() == "*";
    size_t fixed = rest ? r.segments.size() - 1 : r.segments.size();
    if (rest ? segments.size() <= fixed : segments.size() != fixed) continue;
    std::vector<std::string> captured;
    bool ok = true;
    for (size_t i = 0; i < fixed && ok; ++i) {
      if (r.segments[i] == "{}") captured.push_back(segments[i]);
      else ok = r.segments[i] == segments[i];
    }
    if (rest) captured.insert(captured.end(), segments.begin() + static_cast<long>(fixed), segments.end());
    if (!ok) continue;
    // path_known is set for a matching pattern with any method, which lets dispatch answer 405
    // instead of 404. The first route added that matches both wins.
    path_known = true;
    if (r.method != method) continue;
    params = std::move(captured);
    return &r;
  }
  return nullptr;
}

void Router::dispatch(const HttpRequest& req, HttpResponse& res) {
  if (req.method == "OPTIONS") {
    cors_.preflight(req, res);
    return;
  }
  cors_.apply(req, res);
  std::vector<std::string> params;
  bool path_known = false;
  const Route* match = find(req.method == "HEAD" ? "GET" : req.method, req.path, params, path_known);
  if (!match) {
    refuse(req, res, path_known ? 405 : 404);
    return;
  }
  ApiRequest api(req, std::move(params));
  try {
    api.caller = check_access(req, match->access);
    match->handler(api, res);
    // Memory is handed back after a request or response body of kLargeBody or more.
    if (res.body_size() >= kLargeBody || req.body.size() >= kLargeBody) return_free_memory();
  } catch (const ApiError& e) {
    send_error(res, e.status, e.code, e.what());
  } catch (const std::exception& e) {
    // Unexpected errors are logged with method and path; the client sees only the disk-full
    // message or a generic 500.
    std::fprintf(stderr, "error: %s %s: %s\n", req.method.c_str(), req.path.c_str(), e.what());
    if (is_disk_full(e)) {
      ApiError full = disk_full_refusal(req.method, req.path);
      send_error(res, full.status, full.code, full.what());
    } else {
      refuse(req, res, 500);
    }
  }
}

}  // namespace ledger
