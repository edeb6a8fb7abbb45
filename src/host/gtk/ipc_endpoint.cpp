#include "ipc_endpoint.h"

#include <cstdio>
#include <memory>

#include "gobject_ptr.h"
#include "scheme_reply.h"
#include "worker_pool.h"

namespace qhost {

namespace {

Headers answer_headers(const std::string& status, const std::string& origin) {
  return {{"Content-Type", "application/json"},
          {kStatusHeader, status},
          {"Access-Control-Allow-Origin", origin},
          {"Access-Control-Expose-Headers", kStatusHeader}};
}

class SchemeResponder final : public Responder {
 public:
  SchemeResponder(WebKitURISchemeRequest* request, std::string origin)
      : request_(std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(ref_object(request))),
        origin_(std::move(origin)) {}
  void resolve(std::string json) override { send(true, std::move(json)); }
  void reject(std::string json) override { send(false, std::move(json)); }

 private:
  void send(bool ok, std::string json) {
    if (!request_) return;  // exactly one answer
    auto request = std::move(request_);
    Headers headers = answer_headers(ok ? "ok" : "error", origin_);
    on_main([request, headers = std::move(headers), json = std::move(json)]() mutable {
      finish_request(request->get(), 200, headers, std::move(json));
    });
  }
  std::shared_ptr<GObjectPtr<WebKitURISchemeRequest>> request_;
  std::string origin_;
};

std::string engine_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

std::string percent_decoded(const char* text) {
  g_autofree char* decoded = g_uri_unescape_string(text, nullptr);
  return decoded ? decoded : text;
}

std::string read_all(GInputStream* stream) {
  std::string body;
  std::size_t size = 0;
  for (;;) {
    body.resize(size + (1 << 20));
    gssize n = g_input_stream_read(stream, body.data() + size, body.size() - size, nullptr, nullptr);
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  body.resize(size);
  return body;
}

// The stream is made here, on the main thread (it only wraps the engine's
// form data); reading it, which takes long for a large body, is left to
// whoever runs the call, on a worker.
CallBody unread_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return CallBody();
  auto owned = std::make_shared<GObjectPtr<GInputStream>>(stream);
  return CallBody([owned]() mutable {
    std::string body = read_all(owned->get());
    // The stream holds the engine's form data: let it go where it was made.
    on_main([owned = std::move(owned)] {});
    return body;
  });
}

}  // namespace

IpcEndpoint::IpcEndpoint(std::string invoke_key, CallHandler handler, std::function<WindowControl*()> window,
                         std::function<HostServices*()> services)
    : invoke_key_(std::move(invoke_key)),
      handler_(std::move(handler)),
      window_(std::move(window)),
      services_(std::move(services)),
      toolkit_version_(engine_version()) {}

void IpcEndpoint::register_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kIpcScheme, on_request, this, nullptr);
}

bool IpcEndpoint::take_part(WebKitURISchemeRequest* request, const std::string& header, Call& call) {
  if (call.invoke_key != invoke_key_) {
    // As the gate does with a whole call: no answer, and never the key itself.
    std::fprintf(stderr, "part of a call dropped: %s invoke key\n", call.invoke_key.empty() ? "missing" : "wrong");
    return false;
  }
  std::string origin = call.origin;
  auto part = parse_call_part(header);
  CallParts::Outcome outcome;
  if (part) outcome = parts_.add(*part, std::move(call), CallParts::Clock::now());
  else outcome.error = "invalid call part: " + std::string(kCallPartHeader) + " is not \"<id> <index> <count>\"";
  switch (outcome.kind) {
    case CallParts::Outcome::Kind::stored:
      finish_request(request, 200, answer_headers(kCallPartStatus, origin), "null");
      return false;
    case CallParts::Outcome::Kind::refused:
      // The messages are plain ASCII (the id is checked), so they quote as they are.
      finish_request(request, 200, answer_headers("error", origin), "\"" + outcome.error + "\"");
      return false;
    case CallParts::Outcome::Kind::complete:
      break;
  }
  call = std::move(outcome.call);
  return true;
}

void IpcEndpoint::on_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* endpoint = static_cast<IpcEndpoint*>(self);
  std::string part_header;
  Call call;
  const char* path = webkit_uri_scheme_request_get_path(request);
  call.command = percent_decoded(path && path[0] == '/' ? path + 1 : (path ? path : ""));
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) call.origin = origin;
    if (const char* key = soup_message_headers_get_one(headers, kInvokeKeyHeader)) call.invoke_key = key;
    const char* type = soup_message_headers_get_one(headers, "Content-Type");
    call.json_payload = !type || g_str_has_prefix(type, "application/json");
    if (const char* part = soup_message_headers_get_one(headers, kCallPartHeader)) part_header = part;
  }
  call.body = unread_body(request);
  if (!part_header.empty() && !endpoint->take_part(request, part_header, call)) return;
  auto responder = std::make_shared<SchemeResponder>(request, call.origin);
  CallEnv env{endpoint->invoke_key_, endpoint->window_(), spawn, endpoint->toolkit_version_, on_main,
              endpoint->services_()};
  if (endpoint->handler_) endpoint->handler_(env, std::move(call), std::move(responder));
  else responder->reject("\"no command handler\"");
}

}  // namespace qhost
