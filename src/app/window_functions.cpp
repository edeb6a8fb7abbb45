// The window group: queries of the window and the few controls the window bar uses.
#include <array>

#include "function_groups.h"

namespace quillory {

namespace {

using json = nlohmann::json;
using qhost::WindowControl;
using S = qhost::WindowState;

json position(int x, int y) { return {{"x", x}, {"y", y}}; }
json size(int w, int h) { return {{"width", w}, {"height", h}}; }

json monitor_json(const qhost::Monitor& m) {
  return {{"name", m.name},
          {"position", position(m.x, m.y)},
          {"size", size(m.width, m.height)},
          {"workArea", {{"position", position(m.work_x, m.work_y)}, {"size", size(m.work_width, m.work_height)}}},
          {"scaleFactor", m.scale_factor}};
}

// The window the call names by its optional label (the caller's own), or
// null after answering the failure.
WindowControl* target(BuiltinCall& c) {
  std::optional<std::string> label;
  // A label that is present but not text fails parsing, and the parser's error becomes the answer.
  if (!c.args.optional_text("label", label)) return c.reply.error(c.args.error()), nullptr;
  // There is only the one window, so a missing window or any label other than the caller's own
  // both answer window not found.
  if (!c.env.window || (label && *label != c.call.window_label)) return c.reply.error("window not found"), nullptr;
  return c.env.window;
}

// Every entry in the table goes through this wrapper, so each handler gets a window that target
// has already checked and answers exactly once.
template <void (*F)(BuiltinCall&, WindowControl&)>
void on_window(BuiltinCall& c) {
  if (WindowControl* w = target(c)) F(c, *w);
}

// Reads one boolean member of the state through a pointer to member, so each is_ command is one
// instantiation; flag<&S::focused> answers state().focused.
template <bool S::*Flag>
void flag(BuiltinCall& c, WindowControl& w) {
  c.reply.value(w.state().*Flag);
}

void close(BuiltinCall& c, WindowControl& w) {
  c.reply.value(nullptr);
  w.close();  // after the answer is on its way
}

void minimize(BuiltinCall& c, WindowControl& w) {
  w.minimize();
  c.reply.value(nullptr);
}

void toggle_maximize(BuiltinCall& c, WindowControl& w) {
  w.toggle_maximize();
  c.reply.value(nullptr);
}

// A double click on the drag region: only a window that may change its size.
void internal_toggle_maximize(BuiltinCall& c, WindowControl& w) {
  // The state is copied once, so both checks read the same snapshot; the answer is null whether or
  // not the toggle happened.
  S s = w.state();
  if (s.resizable && s.maximizable) w.toggle_maximize();
  c.reply.value(nullptr);
}

void start_dragging(BuiltinCall& c, WindowControl& w) {
  // A false result becomes an error answer, and the return stops a null value from following it.
  if (!w.start_dragging()) return c.reply.error("no mouse button is held down over the window");
  c.reply.value(nullptr);
}

void title(BuiltinCall& c, WindowControl& w) { c.reply.value(w.state().title); }
void scale_factor(BuiltinCall& c, WindowControl& w) { c.reply.value(w.state().scale_factor); }
void theme(BuiltinCall& c, WindowControl& w) { c.reply.value(w.state().dark_theme ? "dark" : "light"); }

// Inner and outer position share this template through a pair of int members;
// position_of<&S::inner_x, &S::inner_y> answers {x: inner_x, y: inner_y}.
template <int S::*X, int S::*Y>
void position_of(BuiltinCall& c, WindowControl& w) {
  S s = w.state();
  c.reply.value(position(s.*X, s.*Y));
}

template <int S::*Width, int S::*Height>
void size_of(BuiltinCall& c, WindowControl& w) {
  S s = w.state();
  c.reply.value(size(s.*Width, s.*Height));
}

// The list always holds just the caller's own window label.
void get_all_windows(BuiltinCall& c, WindowControl&) { c.reply.value(json::array({c.call.window_label})); }

// Mobile only.
void no_value(BuiltinCall& c, WindowControl&) { c.reply.value(nullptr); }

void cursor_position(BuiltinCall& c, WindowControl& w) {
  auto [x, y] = w.cursor_position();
  c.reply.value(position(x, y));
}

void available_monitors(BuiltinCall& c, WindowControl& w) {
  json list = json::array();
  for (const auto& m : w.monitors()) list.push_back(monitor_json(m));
  c.reply.value(list);
}

void primary_monitor(BuiltinCall& c, WindowControl& w) {
  auto monitors = w.monitors();
  // The first monitor in the list is taken as primary; with no monitors the answer is null.
  c.reply.value(monitors.empty() ? json(nullptr) : monitor_json(monitors[0]));
}

void current_monitor(BuiltinCall& c, WindowControl& w) {
  auto monitors = w.monitors();
  // current_monitor gives an index into monitors; with two monitors, an index of -1 or 2 answers
  // null.
  int i = w.current_monitor();
  c.reply.value(i >= 0 && i < static_cast<int>(monitors.size()) ? monitor_json(monitors[static_cast<std::size_t>(i)])
                                                               : json(nullptr));
}

void monitor_from_point(BuiltinCall& c, WindowControl& w) {
  double x = 0, y = 0;
  if (!c.args.number("x", x) || !c.args.number("y", y)) return c.reply.error(c.args.error());
  // Each rectangle includes its left and top edges but not its right and bottom ones. With a
  // monitor at x 0 and width 1920, the point x 1920 is not on it. The first match wins, and no
  // match answers null.
  for (const auto& m : w.monitors())
    if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) return c.reply.value(monitor_json(m));
  c.reply.value(nullptr);
}

// Entries are kept in name order, and each is wrapped in on_window, so even activity_name and
// scene_identifier need a known window before answering null.
constexpr std::array<BuiltinCommand, 32> kCommands = {{
    {"activity_name", on_window<no_value>},
    {"available_monitors", on_window<available_monitors>},
    {"close", on_window<close>},
    {"current_monitor", on_window<current_monitor>},
    {"cursor_position", on_window<cursor_position>},
    {"get_all_windows", on_window<get_all_windows>},
    {"inner_position", on_window<position_of<&S::inner_x, &S::inner_y>>},
    {"inner_size", on_window<size_of<&S::inner_width, &S::inner_height>>},
    {"internal_toggle_maximize", on_window<internal_toggle_maximize>},
    {"is_always_on_top", on_window<flag<&S::always_on_top>>},
    {"is_closable", on_window<flag<&S::closable>>},
    {"is_decorated", on_window<flag<&S::decorated>>},
    {"is_enabled", on_window<flag<&S::enabled>>},
    {"is_focused", on_window<flag<&S::focused>>},
    {"is_fullscreen", on_window<flag<&S::fullscreen>>},
    {"is_maximizable", on_window<flag<&S::maximizable>>},
    {"is_maximized", on_window<flag<&S::maximized>>},
    {"is_minimizable", on_window<flag<&S::minimizable>>},
    {"is_minimized", on_window<flag<&S::minimized>>},
    {"is_resizable", on_window<flag<&S::resizable>>},
    {"is_visible", on_window<flag<&S::visible>>},
    {"minimize", on_window<minimize>},
    {"monitor_from_point", on_window<monitor_from_point>},
    {"outer_position", on_window<position_of<&S::outer_x, &S::outer_y>>},
    {"outer_size", on_window<size_of<&S::outer_width, &S::outer_height>>},
    {"primary_monitor", on_window<primary_monitor>},
    {"scale_factor", on_window<scale_factor>},
    {"scene_identifier", on_window<no_value>},
    {"start_dragging", on_window<start_dragging>},
    {"theme", on_window<theme>},
    {"title", on_window<title>},
    {"toggle_maximize", on_window<toggle_maximize>},
}};

}  // namespace

std::span<const BuiltinCommand> window_commands() { return kCommands; }

}  // namespace quillory
