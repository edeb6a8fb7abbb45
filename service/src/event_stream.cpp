/*
 * Serves GET /api/events as a server-sent event stream. The route subscribes to the hub for the
 * caller's session and hands the stream to an EventStreamBody. That body registers the wake
 * callback at start, turns each take from the hub into data-change frames, and unsubscribes when
 * it is destroyed.
 */
#include "event_stream.h"

#include "api_error.h"

namespace ledger {
namespace {

class EventStreamBody : public StreamBody {
 public:
  EventStreamBody(EventHub& hub, std::shared_ptr<EventHub::Stream> stream) : hub_(hub), stream_(std::move(stream)) {}
  ~EventStreamBody() override { hub_.unsubscribe(stream_); }

  void start(std::function<void()> wake) override { hub_.watch(stream_, std::move(wake)); }

  std::string take(bool& ended) override {
    std::string out;
    if (!greeted_) {
      greeted_ = true;
      // The retry field tells the client to wait 3000 ms before reconnecting; the comment line is
      // sent once, on the first take.
      out = "retry: 3000\n: connected\n\n";
    }
    for (const auto& resource : hub_.take(stream_, ended))
      out += "event: data-change\ndata: " + json{{"resource", resource}}.dump() + "\n\n";
    return out;
  }

  std::string keepalive() const override { return ": ping\n\n"; }

 private:
  EventHub& hub_;
  std::shared_ptr<EventHub::Stream> stream_;
  bool greeted_ = false;
};

}  // namespace

void register_event_routes(Router& r, Services& s) {
  // Access::stream routes read the session token from the session_token query value instead of a
  // header.
  r.add("GET", "/api/events", Access::stream, [&s](ApiRequest& req, HttpResponse& res) {
    auto stream = s.hub.subscribe(req.who().session_id);
    if (!stream) throw ApiError(429, "这个登录打开的事件连接过多，请关闭多余的窗口");
    res.set_header("Cache-Control", "no-store");
    // Asks a buffering reverse proxy to pass each frame on as soon as it is written.
    res.set_header("X-Accel-Buffering", "no");
    res.content_type = "text/event-stream";
    res.stream = std::make_shared<EventStreamBody>(s.hub, std::move(stream));
  });
}

}  // namespace ledger
