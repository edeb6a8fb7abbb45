#pragma once
// The event bus between the page and the host: listeners by event name and
// target, each with the id of its callback in the page. Main thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host.h"

namespace quillory {

// Whom an event is for, or whose events a listener hears.
struct EventTarget {
  enum class Kind { any, any_label, app, window, webview, webview_window };
  Kind kind = Kind::any;
  std::string label;
};

// {"kind": "Any" | "AnyLabel" | "App" | "Window" | "Webview" | "WebviewWindow",
//  "label": ...}; null or absent is Any. False with the reason.
bool parse_event_target(const nlohmann::json* value, EventTarget& out, std::string& reason);

// Letters, digits, "-", "/", ":" and "_", at least one.
bool valid_event_name(std::string_view name);

// A listener hears an event sent to its target, to Any, or (AnyLabel on
// either side) to anything with the same label.
bool target_hears(const EventTarget& listener, const EventTarget& sent_to);

struct Listener {
  std::uint32_t id;
  std::string event;
  EventTarget target;
  std::uint64_t handler;     // the page's callback id
  std::string webview;       // the page that listens
};

class EventBus {
 public:
  std::uint32_t listen(std::string event, EventTarget target, std::uint64_t handler, std::string webview);
  void unlisten(std::string_view event, std::uint32_t id);
  // The listeners of event that hear it; every one of them when to is none.
  std::vector<Listener> receivers(std::string_view event, const std::optional<EventTarget>& to) const;

 private:
  std::vector<Listener> listeners_;
  std::uint32_t next_id_ = 1;
};

// The script that hands an event to one listener's callback in the page.
std::string event_delivery_script(const Listener& listener, const nlohmann::json& payload);

// Hands an event to every listener that hears it (all of them when to is
// none), through the page of each.
void deliver_event(const EventBus& bus, qhost::HostServices* services, std::string_view event,
                   const std::optional<EventTarget>& to, const nlohmann::json& payload);

// The script that runs a page callback with a value.
std::string callback_script(std::uint64_t handler, const nlohmann::json& value);

}  // namespace quillory
