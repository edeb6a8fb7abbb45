/*
 * Parses event targets, checks event names, and keeps the page's listeners in one list. listen
 * gives each listener an id that counts up from 1. unlisten removes by both event and id.
 * receivers filters by event name and, when a target is given, by target_hears. deliver_event
 * turns each receiver into a script run in the listener's own page, which calls the page's
 * runCallback with the handler id and a JSON value.
 */
#include "event_bus.h"

#include <algorithm>
#include <array>

namespace quillory {

namespace {

using Kind = EventTarget::Kind;

// Matched exactly, letter case included: "window" is an unknown kind.
constexpr std::array<std::pair<std::string_view, Kind>, 6> kKinds = {{
    {"Any", Kind::any},
    {"AnyLabel", Kind::any_label},
    {"App", Kind::app},
    {"Window", Kind::window},
    {"Webview", Kind::webview},
    {"WebviewWindow", Kind::webview_window},
}};

// Any and App carry no label; every other kind, AnyLabel included, must have one.
bool has_label(Kind kind) { return kind != Kind::any && kind != Kind::app; }

}  // namespace

bool parse_event_target(const nlohmann::json* value, EventTarget& out, std::string& reason) {
  // Reset first so a failed parse leaves a plain Any target; a null pointer and JSON null both
  // mean Any.
  out = EventTarget{};
  if (!value || value->is_null()) return true;
  const nlohmann::json* kind = value->is_object() && value->contains("kind") ? &(*value)["kind"] : nullptr;
  if (!kind || !kind->is_string()) {
    reason = "a target is an object with a `kind`";
    return false;
  }
  auto found = std::find_if(kKinds.begin(), kKinds.end(), [&](const auto& k) { return k.first == *kind; });
  if (found == kKinds.end()) {
    reason = "unknown target kind " + kind->dump();
    return false;
  }
  out.kind = found->second;
  if (has_label(out.kind)) {
    auto label = value->find("label");
    if (label == value->end() || !label->is_string()) {
      // For example, {"kind":"Window"} without a label fails with "a target of kind Window needs a
      // `label`".
      reason = "a target of kind " + kind->get<std::string>() + " needs a `label`";
      return false;
    }
    out.label = label->get<std::string>();
  }
  return true;
}

// ASCII only, so any byte of a multi-byte UTF-8 letter fails; "app:saved-1" passes and "saved
// event" fails on the space.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
          c == ':' || c == '_'))
      return false;
  return true;
}

bool target_hears(const EventTarget& listener, const EventTarget& sent_to) {
  // Traced: listener Window "main" sent AnyLabel "main" hears it; listener App sent AnyLabel does
  // not, since App has no label; listener Window "main" sent Webview "main" fails at the last
  // line.
  if (listener.kind == Kind::any || sent_to.kind == Kind::any) return true;
  if (listener.kind == Kind::any_label || sent_to.kind == Kind::any_label)
    return has_label(listener.kind) && has_label(sent_to.kind) && listener.label == sent_to.label;
  return listener.kind == sent_to.kind && listener.label == sent_to.label;
}

std::uint32_t EventBus::listen(std::string event, EventTarget target, std::uint64_t handler, std::string webview) {
  // Ids start at 1 and are never handed out twice while the counter has not wrapped.
  std::uint32_t id = next_id_++;
  listeners_.push_back({id, std::move(event), std::move(target), handler, std::move(webview)});
  return id;
}

void EventBus::unlisten(std::string_view event, std::uint32_t id) {
  // An unknown id, or a known id under another event name, removes nothing.
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; });
}

// The matches are copied out, so delivery works on a snapshot of the list.
std::vector<Listener> EventBus::receivers(std::string_view event, const std::optional<EventTarget>& to) const {
  std::vector<Listener> out;
  for (const Listener& l : listeners_)
    if (l.event == event && (!to || target_hears(l.target, *to))) out.push_back(l);
  return out;
}

void deliver_event(const EventBus& bus, qhost::HostServices* services, std::string_view event,
                   const std::optional<EventTarget>& to, const nlohmann::json& payload) {
  // With no host services nothing is delivered, and no error is given.
  if (!services) return;
  for (const Listener& l : bus.receivers(event, to)) services->run_in_page(l.webview, event_delivery_script(l, payload));
}

std::string callback_script(std::uint64_t handler, const nlohmann::json& value) {
  // The dump is compact, and invalid UTF-8 in strings is replaced rather than raising an
  // exception.
  return "window.__QUILLORY_HOST_INTERNALS__.runCallback(" + std::to_string(handler) + "," +
         value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
}

std::string event_delivery_script(const Listener& listener, const nlohmann::json& payload) {
  return callback_script(listener.handler, {{"event", listener.event}, {"id", listener.id}, {"payload", payload}});
}

}  // namespace quillory
