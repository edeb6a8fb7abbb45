/*
 * Answers the built-in commands of four function groups. run_builtin picks the group the gate
 * decided on. Each group reads its arguments through CommandArgs and consults the calling window's
 * state or the app's configuration. It then resolves with a JSON value or rejects with a quoted
 * message, and a command a group lacks rejects as "Command <name> not found".
 */
#include "lib/host_functions.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "config/permission_catalogues.h"
#include "lib/json_args.h"

namespace quillory {

namespace {

using json = nlohmann::json;

// Holds only a reference to the responder, so it lives no longer than run_builtin. value() dumps
// compactly, keeps non-ASCII characters and replaces ill-formed UTF-8 instead of throwing.
struct Reply {
  const qhost::ResponderPtr& responder;
  void value(const json& v) const { responder->resolve(v.dump(-1, ' ', false, json::error_handler_t::replace)); }
  void error(const std::string& text) const { responder->reject(json_quote(text)); }
  void not_found(std::string_view command) const { error("Command " + std::string(command) + " not found"); }
};

json position(int x, int y) { return {{"x", x}, {"y", y}}; }
json size(int w, int h) { return {{"width", w}, {"height", h}}; }

json monitor_json(const qhost::Monitor& m) {
  return {{"name", m.name},
          {"position", position(m.x, m.y)},
          {"size", size(m.width, m.height)},
          {"workArea", {{"position", position(m.work_x, m.work_y)}, {"size", size(m.work_width, m.work_height)}}},
          {"scaleFactor", m.scale_factor}};
}

void window_group(const qhost::CallEnv& env, const std::string& command, const qhost::Call& call, const Reply& reply) {
  CommandArgs args(call.command, call.body, call.json_payload);
  std::optional<std::string> label;
  if (!args.optional_text("label", label)) return reply.error(args.error());
  qhost::WindowControl* w = env.window;
  // A label, when given, must be the caller's own window: this group reaches only env.window, so
  // any other label answers "window not found".
  if (!w || (label && *label != call.window_label)) return reply.error("window not found");

  using S = qhost::WindowState;
  // Member pointers into WindowState: "is_maximized" answers state().maximized as a JSON boolean.
  static const std::map<std::string, bool S::*, std::less<>> flags = {
      {"is_always_on_top", &S::always_on_top}, {"is_closable", &S::closable},
      {"is_decorated", &S::decorated},         {"is_enabled", &S::enabled},
      {"is_focused", &S::focused},             {"is_fullscreen", &S::fullscreen},
      {"is_maximizable", &S::maximizable},     {"is_maximized", &S::maximized},
      {"is_minimizable", &S::minimizable},     {"is_minimized", &S::minimized},
      {"is_resizable", &S::resizable},         {"is_visible", &S::visible}};
  if (auto flag = flags.find(command); flag != flags.end()) return reply.value(w->state().*(flag->second));

  if (command == "close") {
    reply.value(nullptr);
    return w->close();  // after the answer is on its way
  }
  // Comma expressions: the action runs, then null is the answer; both sides are void.
  if (command == "minimize") return w->minimize(), reply.value(nullptr);
  if (command == "toggle_maximize") return w->toggle_maximize(), reply.value(nullptr);
  if (command == "internal_toggle_maximize") {
    S s = w->state();
    // Toggles only a window that is both resizable and maximizable; the answer is null either way.
    if (s.resizable && s.maximizable) w->toggle_maximize();
    return reply.value(nullptr);
  }
  if (command == "start_dragging") {
    if (!w->start_dragging()) return reply.error("no mouse button is held down over the window");
    return reply.value(nullptr);
  }

  S s = w->state();
  if (command == "title") return reply.value(s.title);
  if (command == "scale_factor") return reply.value(s.scale_factor);
  if (command == "inner_position") return reply.value(position(s.inner_x, s.inner_y));
  if (command == "outer_position") return reply.value(position(s.outer_x, s.outer_y));
  if (command == "inner_size") return reply.value(size(s.inner_width, s.inner_height));
  if (command == "outer_size") return reply.value(size(s.outer_width, s.outer_height));
  if (command == "theme") return reply.value(s.dark_theme ? "dark" : "light");
  // Lists only the caller's window label, the one window this group can reach.
  if (command == "get_all_windows") return reply.value(json::array({call.window_label}));
  if (command == "activity_name" || command == "scene_identifier") return reply.value(nullptr);  // mobile only
  if (command == "cursor_position") {
    auto [x, y] = w->cursor_position();
    return reply.value(position(x, y));
  }
  auto monitors = w->monitors();
  if (command == "available_monitors") {
    json list = json::array();
    for (const auto& m : monitors) list.push_back(monitor_json(m));
    return reply.value(list);
  }
  // The first monitor in the list counts as primary; an empty list answers null.
  if (command == "primary_monitor") return reply.value(monitors.empty() ? json(nullptr) : monitor_json(monitors[0]));
  if (command == "current_monitor") {
    // An index outside the monitor list, such as -1, answers null.
    int i = w->current_monitor();
    return reply.value(i >= 0 && i < static_cast<int>(monitors.size()) ? monitor_json(monitors[static_cast<std::size_t>(i)])
                                                                      : json(nullptr));
  }
  if (command == "monitor_from_point") {
    double x = 0, y = 0;
    if (!args.number("x", x) || !args.number("y", y)) return reply.error(args.error());
    for (const auto& m : monitors)
      if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) return reply.value(monitor_json(m));
    return reply.value(nullptr);
  }
  reply.not_found(command);
}

void app_group(const qhost::CallEnv& env, const std::string& command, const Reply& reply) {
  const auto& app = env.app;
  if (command == "name") return reply.value(app.package.name);
  if (command == "version") return reply.value(app.config.version);
  if (command == "identifier") return reply.value(app.config.identifier);
  if (command == kToolkitVersionCommand) return reply.value(env.toolkit_version);
  if (command == "bundle_type") return reply.value(nullptr);  // not run from an installer bundle
  if (command == "supports_multiple_windows") return reply.value(true);
  reply.not_found(command);
}

void path_group(const std::string& command, const qhost::Call& call, const Reply& reply) {
  namespace fs = std::filesystem;
  CommandArgs args(call.command, call.body, call.json_payload);
  if (command == "join") {
    // The whole value is parsed; text that is not JSON or not an array gets the sequence error,
    // and each element must then be a string.
    auto raw = args.raw("paths");
    json paths = raw ? json::parse(*raw, nullptr, false) : json();
    if (!paths.is_array()) return reply.error("invalid args `paths` for command `join`: expected a sequence");
    fs::path out;
    for (const auto& part : paths) {
      if (!part.is_string()) return reply.error("invalid args `paths` for command `join`: expected a string");
      // An absolute part replaces what came before: ["a", "/b", "c"] joins to "/b/c" before
      // normalizing.
      out /= part.get<std::string>();
    }
    return reply.value(out.lexically_normal().string());
  }
  static const std::set<std::string, std::less<>> single = {"basename", "dirname", "extname", "is_absolute",
                                                            "normalize"};
  if (!single.count(command)) return reply.not_found(command);
  std::string text;
  if (!args.text("path", text)) return reply.error(args.error());
  fs::path path(text);
  if (command == "is_absolute") return reply.value(path.is_absolute());
  // An empty path answers "." rather than the empty string lexically_normal gives.
  if (command == "normalize") return reply.value(text.empty() ? "." : path.lexically_normal().string());
  if (command == "dirname") {
    // An empty path or a bare root such as "/" has no relative part, so it has no parent.
    if (!path.has_relative_path()) return reply.error("Path does not have a parent");
    return reply.value(path.parent_path().string());
  }
  if (command == "extname") {
    std::string ext = path.extension().string();
    if (ext.empty()) return reply.error("Path does not have an extension");
    // The extension without its dot: "a.tar.gz" gives "gz". A name with no dot, or ".bashrc"
    // (whose extension is empty under filesystem rules), rejects.
    return reply.value(ext.substr(1));
  }
  std::optional<std::string> strip;
  if (!args.optional_text("ext", strip)) return reply.error(args.error());
  std::string name = path.filename().string();
  if (name.empty()) return reply.error("Path does not have a basename");
  // The ext suffix is cut only when the name is longer: "a.txt" with ".txt" gives "a", but ".txt"
  // with ".txt" stays whole.
  if (strip && name.size() > strip->size() && name.ends_with(*strip)) name.resize(name.size() - strip->size());
  reply.value(name);
}

void webview_group(const qhost::CallEnv& env, const std::string& command, const qhost::Call& call,
                   const Reply& reply) {
  if (command == "get_all_webviews")
    return reply.value(json::array({{{"label", call.webview_label}, {"windowLabel", call.window_label}}}));
  if (!env.window) return reply.error("webview not found");
  auto s = env.window->state();
  if (command == "webview_position") return reply.value(position(0, 0));  // it fills the window
  if (command == "webview_size") return reply.value(size(s.inner_width, s.inner_height));
  if (command == "internal_toggle_devtools") return reply.error("developer tools are not available");
  reply.not_found(command);
}

}  // namespace

void run_builtin(const qhost::CallEnv& env, const GateDecision& decision, const qhost::Call& call,
                 const qhost::ResponderPtr& responder) {
  Reply reply{responder};
  const std::string& group = decision.group;
  // Only the window and path groups get the call, since they are the ones that read arguments.
  if (group == "window") return window_group(env, decision.command, call, reply);
  if (group == "app") return app_group(env, decision.command, reply);
  if (group == "path") return path_group(decision.command, call, reply);
  if (group == "webview") return webview_group(env, decision.command, call, reply);
  reply.not_found(decision.command);
}

}  // namespace quillory
