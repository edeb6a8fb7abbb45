#pragma once
// The host's built-in function groups: one table of groups, each with its
// table of commands. The gate has admitted every call that reaches them.
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_context.h"
#include "builtin_state.h"
#include "gate.h"
#include "host.h"
#include "json_args.h"

namespace quillory {

// Answers one built-in call.
struct Reply {
  qhost::ResponderPtr responder;
  void value(const nlohmann::json& v) const;
  void error(const std::string& text) const;
  void not_found(std::string_view command) const { error("Command " + std::string(command) + " not found"); }
};

// What a command of a group is given.
struct BuiltinCall {
  const qhost::CallEnv& env;
  const AppContext& app;
  BuiltinState& state;
  const qhost::Call& call;
  const GateDecision& decision;
  CommandArgs& args;
  Reply reply;

  // Answers the arguments' error.
  void fail() const { reply.error(args.error()); }
  // Fails the key with a reason; answers false.
  bool invalid(std::string_view key, std::string reason) {
    args.invalid(key, std::move(reason));
    return false;
  }
  // The key's value as parsed JSON; none when absent.
  std::optional<nlohmann::json> json(std::string_view key) const;
  // A resource id argument.
  bool rid(std::uint32_t& out, std::string_view key = "rid");
};

using BuiltinHandler = void (*)(BuiltinCall&);

struct BuiltinCommand {
  std::string_view name;
  BuiltinHandler run;
};

struct FunctionGroup {
  std::string_view name;
  std::span<const BuiltinCommand> commands;
};

// In the order of their registration: path, event, window, webview, app,
// resources, image, menu.
std::span<const FunctionGroup> function_groups();

// Each group's commands (one file each).
std::span<const BuiltinCommand> path_commands();
std::span<const BuiltinCommand> window_commands();
std::span<const BuiltinCommand> webview_commands();
std::span<const BuiltinCommand> app_commands();
std::span<const BuiltinCommand> event_commands();
std::span<const BuiltinCommand> image_commands();
std::span<const BuiltinCommand> menu_commands();
std::span<const BuiltinCommand> resources_commands();

// Runs an admitted built-in command and answers it; a group the program
// lacks, or a command its group does not know, answers "Command <command>
// not found". Main thread (the window functions touch the window).
void run_builtin(const qhost::CallEnv& env, const AppContext& app, BuiltinState& state,
                 const GateDecision& decision, qhost::Call& call, const qhost::ResponderPtr& responder);

}  // namespace quillory
