#include "http_api.h"

#include <cctype>
#include <chrono>
#include <cstdio>

#include "api_error.h"
#include "db.h"

namespace ledger {
namespace {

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

const char* default_message(int status) {
  switch (status) {
    case 400: return "请求格式错误";
    case 401: return "请先登录";
    case 403: return "没有权限";
    case 404: return "接口不存在";
    case 405: return "不支持的请求方法";
    case 413: return "请求内容过大";
    case 414: return "请求地址过长";
    default: return status >= 500 ? "服务内部错误" : "请求失败";
  }
}

const char* default_code(int status) {
  switch (status) {
    case 400: return "VALIDATION";
    case 401: return "UNAUTHORIZED";
    case 403: return "FORBIDDEN";
    case 404: return "NOT_FOUND";
    case 405: return "METHOD_NOT_ALLOWED";
    case 409: return "CONFLICT";
    case 413: return "PAYLOAD_TOO_LARGE";
    default: return status >= 500 ? "INTERNAL" : "ERROR";
  }
}

thread_local std::chrono::steady_clock::time_point request_start{};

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

const json& ApiRequest::body() {
  if (!body_) {
    json parsed = json::parse(http.body, nullptr, false);
    if (parsed.is_discarded()) throw invalid("请求内容不是有效的 JSON");
    if (!parsed.is_object()) throw invalid("请求内容必须是 JSON 对象");
    body_ = std::move(parsed);
  }
  return *body_;
}

std::int64_t ApiRequest::path_id(size_t index, const std::string& what) const {
  const std::string& s = params.at(index);
  std::int64_t v = 0;
  bool ok = !s.empty() && s.size() <= 18;
  for (char c : s) {
    if (c < '0' || c > '9') ok = false;
    else v = v * 10 + (c - '0');
  }
  if (!ok || v <= 0) throw invalid(what + "编号无效");
  return v;
}

std::optional<std::string> ApiRequest::query(const char* key) const {
  if (!http.has_param(key)) return std::nullopt;
  return http.get_param_value(key);
}

void send_json(httplib::Response& res, const json& whole, int status) {
  res.status = status;
  res.set_content(whole.dump(-1, ' ', false, json::error_handler_t::replace), "application/json; charset=utf-8");
}

void send_data(httplib::Response& res, const json& data, int status) {
  send_json(res, json{{"data", data}}, status);
}

void send_error(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  send_json(res, json{{"error", {{"message", message}, {"code", code}}}}, status);
}

void send_shared(httplib::Response& res, std::shared_ptr<const std::string> body, const char* content_type) {
  size_t size = body->size();
  res.set_content_provider(size, content_type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
    return sink.write(body->data() + offset, std::min(length, body->size() - offset));
  });
}

void CorsPolicy::apply(const httplib::Request& req, httplib::Response& res) const {
  if (res.has_header("Access-Control-Allow-Origin")) return;
  std::string origin = req.get_header_value("Origin");
  if (origin.empty() || !allows(origin)) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
  res.set_header("Access-Control-Expose-Headers", "Content-Disposition");
}

void CorsPolicy::preflight(const httplib::Request& req, httplib::Response& res) const {
  res.status = 204;
  std::string origin = req.get_header_value("Origin");
  if (origin.empty() || !allows(origin)) return;
  apply(req, res);
  res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE");
  res.set_header("Access-Control-Allow-Headers", allowed_headers(req.get_header_value("Access-Control-Request-Headers")));
  res.set_header("Access-Control-Max-Age", "600");
  if (req.get_header_value("Access-Control-Request-Private-Network") == "true")
    res.set_header("Access-Control-Allow-Private-Network", "true");
}

std::string bearer_token(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (h.size() <= prefix.size() || h.compare(0, prefix.size(), prefix) != 0) return "";
  return h.substr(prefix.size());
}

void Router::add(const std::string& method, const std::string& pattern, Access access, Handler h) {
  routes_.push_back({method, split_path(pattern), access, std::move(h)});
}

void Router::dispatch(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "OPTIONS") {
    cors_.preflight(req, res);
    return;
  }
  cors_.apply(req, res);
  std::string method = req.method == "HEAD" ? "GET" : req.method;
  auto segments = split_path(req.path);
  const Route* match = nullptr;
  bool path_known = false;
  std::vector<std::string> params;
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
    path_known = true;
    if (r.method != method) continue;
    match = &r;
    params = std::move(captured);
    break;
  }
  if (!match) {
    int status = path_known ? 405 : 404;
    send_error(res, status, default_code(status), default_message(status));
    return;
  }
  ApiRequest api(req, std::move(params));
  try {
    if (match->access == Access::session) {
      std::string token = bearer_token(req);
      if (token.empty()) throw unauthorized("请先登录");
      api.caller = auth_(token);
      if (!api.caller) throw unauthorized("登录已失效，请重新登录");
    }
    match->handler(api, res);
  } catch (const ApiError& e) {
    send_error(res, e.status, e.code, e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s %s: %s\n", req.method.c_str(), req.path.c_str(), e.what());
    send_error(res, 500, "INTERNAL", default_message(500));
  }
}

void Router::install(httplib::Server& server) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    request_start = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req,
                                                                       httplib::Response& res) {
    cors_.apply(req, res);
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    send_error(res, res.status, default_code(res.status), default_message(res.status));
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    double ms = 0;
    if (request_start.time_since_epoch().count() != 0)
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request_start).count();
    request_start = {};
    // The path only: the event stream's token travels in the query. Control
    // characters from a decoded path would forge log lines.
    std::string path = req.path;
    for (char& ch : path)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    std::fprintf(stderr, "%s %s %d %.1fms\n", req.method.c_str(), path.c_str(), res.status, ms);
  });
}

}  // namespace ledger
