// The app group: what the program says about itself.
#include <array>

#include "function_groups.h"
#include "permission_catalogues.h"

namespace quillory {

namespace {

// Listeners of the app's own events ({event, handler}); this platform sends
// none (there is no back key), so they are only kept and removed.
bool app_listener(BuiltinCall& c, std::string& event, std::uint64_t& handler) {
  return c.args.text("event", event) && c.args.count("handler", handler);
}

void register_listener(BuiltinCall& c) {
  std::string event;
  std::uint64_t handler = 0;
  if (!app_listener(c, event, handler)) return c.fail();
  c.state.app_listeners.emplace_back(std::move(event), handler);
  c.reply.value(nullptr);
}

void remove_listener(BuiltinCall& c) {
  std::string event;
  std::uint64_t handler = 0;
  if (!app_listener(c, event, handler)) return c.fail();
  std::erase(c.state.app_listeners, std::pair{event, handler});
  c.reply.value(nullptr);
}

constexpr std::array<BuiltinCommand, 8> kCommands = {{
    {"name", [](BuiltinCall& c) { c.reply.value(c.app.package.name); }},
    {"version", [](BuiltinCall& c) { c.reply.value(c.app.config.version); }},
    {"identifier", [](BuiltinCall& c) { c.reply.value(c.app.config.identifier); }},
    {kToolkitVersionCommand, [](BuiltinCall& c) { c.reply.value(c.env.toolkit_version); }},
    // Not run from an installer bundle.
    {"bundle_type", [](BuiltinCall& c) { c.reply.value(nullptr); }},
    {"supports_multiple_windows", [](BuiltinCall& c) { c.reply.value(true); }},
    {"register_listener", register_listener},
    {"remove_listener", remove_listener},
}};

}  // namespace

std::span<const BuiltinCommand> app_commands() { return kCommands; }

}  // namespace quillory
