// The event group: the page's listeners and the events sent to them.
#include <array>

#include "function_groups.h"

namespace quillory {

namespace {

// A bad name is recorded as the args' error, so the caller's c.fail() answers it.
bool event_name(BuiltinCall& c, std::string& event) {
  if (!c.args.text("event", event)) return false;
  if (valid_event_name(event)) return true;
  return c.invalid("event", "an event name holds only letters, digits, `-`, `/`, `:` and `_`");
}

// An absent key gives a null pointer, so the target is Any; unparsable JSON is not an object and
// fails.
bool target(BuiltinCall& c, std::string_view key, EventTarget& out) {
  std::optional<nlohmann::json> value = c.json(key);
  std::string reason;
  if (parse_event_target(value ? &*value : nullptr, out, reason)) return true;
  return c.invalid(key, reason);
}

// Hands the event to every listener that hears it.
void deliver(BuiltinCall& c, const std::string& event, const std::optional<EventTarget>& to) {
  // Payload text that is not valid JSON parses as a discarded value and is sent as null.
  nlohmann::json payload = c.json("payload").value_or(nullptr);
  if (payload.is_discarded()) payload = nullptr;
  deliver_event(c.state.events, c.env.services, event, to, payload);
  c.reply.value(nullptr);
}

void listen(BuiltinCall& c) {
  std::string event;
  EventTarget to;
  std::uint64_t handler = 0;
  // The listener is tied to the calling webview's label, so its events go back to that page.
  if (!event_name(c, event) || !target(c, "target", to) || !c.args.count("handler", handler)) return c.fail();
  c.reply.value(c.state.events.listen(event, to, handler, c.call.webview_label));
}

void unlisten(BuiltinCall& c) {
  std::string event;
  std::uint32_t id = 0;
  if (!event_name(c, event) || !c.rid(id, "eventId")) return c.fail();
  c.state.events.unlisten(event, id);
  c.reply.value(nullptr);
}

void emit(BuiltinCall& c) {
  std::string event;
  if (!event_name(c, event)) return c.fail();
  deliver(c, event, std::nullopt);
}

void emit_to(BuiltinCall& c) {
  std::string event;
  EventTarget to;
  // The target is checked before the name, so a call with both wrong reports the target.
  if (!target(c, "target", to) || !event_name(c, event)) return c.fail();
  deliver(c, event, to);
}

constexpr std::array<BuiltinCommand, 4> kCommands = {{
    {"emit", emit},
    {"emit_to", emit_to},
    {"listen", listen},
    {"unlisten", unlisten},
}};

}  // namespace

std::span<const BuiltinCommand> event_commands() { return kCommands; }

}  // namespace quillory
