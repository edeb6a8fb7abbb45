/*
 * Answers built-in calls and finds the command each one names. Reply sends values as compact JSON
 * and errors as quoted strings. BuiltinCall adds readers for JSON and resource-id arguments.
 * run_builtin walks the group table to the group the gate chose, then to its command, builds
 * CommandArgs from the body already read, and runs the command; anything not found is answered
 * "Command … not found".
 */
#include "function_groups.h"

#include <array>

namespace quillory {

void Reply::value(const nlohmann::json& v) const {
  responder->resolve(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Reply::error(const std::string& text) const { responder->reject(json_quote(text)); }

std::optional<nlohmann::json> BuiltinCall::json(std::string_view key) const {
  auto raw = args.raw(key);
  if (!raw) return std::nullopt;
  // Parsed without exceptions: text that is not JSON gives a discarded value, not none.
  return nlohmann::json::parse(*raw, nullptr, false);
}

bool BuiltinCall::rid(std::uint32_t& out, std::string_view key) {
  std::uint64_t value = 0;
  if (!args.count(key, value)) return false;
  // For example, 4294967296 fails with "invalid value: integer `4294967296`, expected u32".
  if (value > UINT32_MAX) return invalid(key, "invalid value: integer `" + std::to_string(value) + "`, expected u32");
  out = static_cast<std::uint32_t>(value);
  return true;
}

std::span<const FunctionGroup> function_groups() {
  // Built once on first use; each span points at a file's own static table.
  static const std::array<FunctionGroup, 8> groups = {{
      {"path", path_commands()},
      {"event", event_commands()},
      {"window", window_commands()},
      {"webview", webview_commands()},
      {"app", app_commands()},
      {"resources", resources_commands()},
      {"image", image_commands()},
      {"menu", menu_commands()},
  }};
  return groups;
}

void run_builtin(const qhost::CallEnv& env, const AppContext& app, BuiltinState& state,
                 const GateDecision& decision, qhost::Call& call, const qhost::ResponderPtr& responder) {
  Reply reply{responder};
  for (const FunctionGroup& group : function_groups()) {
    if (group.name != decision.group) continue;
    for (const BuiltinCommand& command : group.commands) {
      if (command.name != decision.command) continue;
      // The body was read off the main thread before (see handle_call).
      CommandArgs args(call.command, call.body.read(), call.json_payload);
      BuiltinCall c{env, app, state, call, decision, args, reply};
      return command.run(c);
    }
    // The first group with the right name ends the search, so a known group without the command
    // falls through to not_found.
    break;
  }
  reply.not_found(decision.command);
}

}  // namespace quillory
