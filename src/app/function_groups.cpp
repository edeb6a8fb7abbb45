#include "function_groups.h"

#include <array>

namespace quillory {

void Reply::value(const nlohmann::json& v) const {
  responder->resolve(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Reply::error(const std::string& text) const { responder->reject(json_quote(text)); }

std::span<const FunctionGroup> function_groups() {
  // The groups without commands of their own yet answer every command "not found".
  static const std::array<FunctionGroup, 8> groups = {{
      {"path", path_commands()},
      {"event", {}},
      {"window", window_commands()},
      {"webview", webview_commands()},
      {"app", app_commands()},
      {"resources", {}},
      {"image", {}},
      {"menu", {}},
  }};
  return groups;
}

void run_builtin(const qhost::CallEnv& env, const AppContext& app, const GateDecision& decision,
                 const qhost::Call& call, const qhost::ResponderPtr& responder) {
  Reply reply{responder};
  for (const FunctionGroup& group : function_groups()) {
    if (group.name != decision.group) continue;
    for (const BuiltinCommand& command : group.commands) {
      if (command.name != decision.command) continue;
      CommandArgs args(call.command, call.body, call.json_payload);
      BuiltinCall c{env, app, call, decision, args, reply};
      return command.run(c);
    }
    break;
  }
  reply.not_found(decision.command);
}

}  // namespace quillory
