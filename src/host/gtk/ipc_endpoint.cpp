#include "ipc_endpoint.h"

#include <algorithm>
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

// Reads at most limit + 1 bytes, so that a body longer than limit shows.
// The buffer grows only when it is full, and by half again: the stream hands
// over a little at a time, and clearing new room on every read cost more
// than the read.
std::string read_all(GInputStream* stream, std::size_t limit) {
  std::string body;
  std::size_t size = 0;
  while (size <= limit) {
    if (size == body.size()) body.resize(std::min(std::max<std::size_t>(size + size / 2, 1 << 20), limit + 1));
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
CallBody unread_body(WebKitURISchemeRequest* request, std::size_t limit = SIZE_MAX - 1) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return CallBody();
  auto owned = std::make_shared<GObjectPtr<GInputStream>>(stream);
  return CallBody([owned, limit]() mutable {
    std::string body = read_all(owned->get(), limit);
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

void IpcEndpoint::take_part(WebKitURISchemeRequest* request, const std::string& header, Call call) {
  if (call.invoke_key != invoke_key_) {
    // As the gate does with a whole call: no answer, and never the key itself.
    std::fprintf(stderr, "part of a call dropped: %s invoke key\n", call.invoke_key.empty() ? "missing" : "wrong");
    return;
  }
  auto part = parse_call_part(header);
  if (!part) {
    finish_request(request, 200, answer_headers("error", call.origin),
                   "\"invalid call part: " + std::string(kCallPartHeader) + " is not \\\"<id> <index> <count>\\\"\"");
    return;
  }
  // The part is read and joined on a worker, as a whole call's body would be;
  // the main thread only answers, or hands the completed call on.
  struct Job {
    GObjectPtr<WebKitURISchemeRequest> request;
    CallPart part;
    Call call;
    CallBody bytes;
    CallParts::Outcome outcome;
  };
  auto job = std::make_shared<Job>(
      Job{ref_object(request), std::move(*part), std::move(call), unread_body(request, kCallPartBytes), {}});
  spawn([this, job]() mutable {
    std::string origin = job->call.origin;
    job->outcome = parts_.add(job->part, std::move(job->call), job->bytes.take(), CallParts::Clock::now());
    // The request is let go on the main thread, where it was made.
    on_main([this, job = std::move(job), origin = std::move(origin)] {
      CallParts::Outcome& outcome = job->outcome;
      switch (outcome.kind) {
        case CallParts::Outcome::Kind::stored:
          return finish_request(job->request.get(), 200, answer_headers(kCallPartStatus, origin), "null");
        case CallParts::Outcome::Kind::refused:
          // The messages are plain ASCII (the id is checked), so they quote as they are.
          return finish_request(job->request.get(), 200, answer_headers("error", origin),
                                "\"" + outcome.error + "\"");
        case CallParts::Outcome::Kind::complete:
          // The whole call passes the gate once, as any other.
          return hand_on(job->request.get(), std::move(outcome.call));
      }
    });
  });
}

void IpcEndpoint::hand_on(WebKitURISchemeRequest* request, Call call) {
  auto responder = std::make_shared<SchemeResponder>(request, call.origin);
  CallEnv env{invoke_key_, window_(), spawn, toolkit_version_, on_main, services_()};
  if (handler_) handler_(env, std::move(call), std::move(responder));
  else responder->reject("\"no command handler\"");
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
    call.framed = type && g_str_has_prefix(type, kCallFrameType);
    call.json_payload = !type || g_str_has_prefix(type, "application/json");
    if (const char* part = soup_message_headers_get_one(headers, kCallPartHeader)) part_header = part;
  }
  if (!part_header.empty()) return endpoint->take_part(request, part_header, std::move(call));
  call.body = unread_body(request);
  endpoint->hand_on(request, std::move(call));
}

}  // namespace qhost
