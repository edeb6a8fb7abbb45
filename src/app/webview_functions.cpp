// The webview group: the one web view, which fills the window.
#include <array>

#include "function_groups.h"

namespace quillory {

namespace {

using json = nlohmann::json;

// The group has exactly one web view, so the list is built from the calling view's and window's
// labels rather than looked up.
void get_all_webviews(BuiltinCall& c) {
  c.reply.value(json::array({{{"label", c.call.webview_label}, {"windowLabel", c.call.window_label}}}));
}

// Every command except get_all_webviews goes through this wrapper, so it needs a window in the
// environment and otherwise answers webview not found.
template <void (*F)(BuiltinCall&, const qhost::WindowState&)>
void on_view(BuiltinCall& c) {
  if (!c.env.window) return c.reply.error("webview not found");
  F(c, c.env.window->state());
}

// The view fills the window, so its position inside it is always the origin.
void webview_position(BuiltinCall& c, const qhost::WindowState&) { c.reply.value({{"x", 0}, {"y", 0}}); }

void webview_size(BuiltinCall& c, const qhost::WindowState& s) {
  c.reply.value({{"width", s.inner_width}, {"height", s.inner_height}});
}

void internal_toggle_devtools(BuiltinCall& c, const qhost::WindowState&) {
  c.reply.error("developer tools are not available");
}

constexpr std::array<BuiltinCommand, 4> kCommands = {{
    {"get_all_webviews", get_all_webviews},
    {"webview_position", on_view<webview_position>},
    {"webview_size", on_view<webview_size>},
    {"internal_toggle_devtools", on_view<internal_toggle_devtools>},
}};

}  // namespace

std::span<const BuiltinCommand> webview_commands() { return kCommands; }

}  // namespace quillory
