/*
 * Runs the program's own commands, looked up by exact name in a fixed table, off the main thread.
 * dispatch_command moves the call and its responder into a shared task and spawns a worker. The
 * worker reads the body, unframing it when needed, and decodes it into CommandArgs using the
 * command's deferred and in-place argument lists. It then runs the body there, or hands it to the
 * main thread for commands marked on_main. Every outcome is answered as JSON-quoted text: resolve
 * when ok, reject otherwise.
 */
#include "dispatcher.h"

#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "call_frame.h"

namespace quillory {

namespace {

using Body = CommandResult (*)(CommandArgs&, const CommandEnv&);

// One row of the dispatch table; the two spans are handed unchanged to CommandArgs, which decides
// how those arguments are decoded.
struct AppCommand {
  std::string_view name;
  Body body;
  std::span<const std::string_view> deferred;  // arguments decoded late
  std::span<const std::string_view> in_place;  // texts decoded as the body is read
  bool on_main = false;                         // the body needs the window's thread
};

// Adapts a backup body that wants only a BackupDisk to the common Body signature, so the table can
// hold it as a plain function pointer.
template <CommandResult (*F)(CommandArgs&, const BackupDisk&)>
CommandResult on_disk(CommandArgs& args, const CommandEnv& env) {
  return F(args, env.disk);
}

// Only open_downloads_folder sets on_main; the two backup commands run wholly on the worker.
constexpr std::array<AppCommand, 3> kCommands = {{
    {"save_excel_backup", on_disk<save_excel_backup>, {}, {}},
    {"save_backup_bundle", on_disk<save_backup_bundle>, kDeferredBundleArgs, kInPlaceBundleArgs},
    {"open_downloads_folder", open_downloads_folder, {}, {}, true},
}};

// Byte by byte, letter case included.
const AppCommand* find_command(std::string_view name) {
  // A linear scan is enough for three rows; there is no case folding, so "Save_Excel_Backup" is
  // not found.
  for (const AppCommand& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

}  // namespace

bool dispatch_command(qhost::Call&& call, qhost::ResponderPtr&& responder, const Spawner& spawn,
                      CommandEnv env) {
  const AppCommand* command = find_command(call.command);
  if (!command) return false;
  // Held by shared_ptr because the spawned lambda and the later run lambda both need it, and
  // std::function only stores copyable callables.
  auto task = std::make_shared<std::pair<qhost::Call, qhost::ResponderPtr>>(std::move(call), std::move(responder));
  spawn([task, command, env = std::move(env)] {
    // The body is read here, on the worker: it may be hundreds of megabytes.
    std::shared_ptr<CommandArgs> args;
    // A framed body splits into JSON text and raw bytes; a refusal string rejects at once, before
    // any CommandArgs exists.
    if (task->first.framed) {
      auto unframed = unframe_call(task->first.body.take());
      if (auto* refusal = std::get_if<std::string>(&unframed)) return task->second->reject(json_quote(*refusal));
      auto& call = std::get<UnframedCall>(unframed);
      args = std::make_shared<CommandArgs>(task->first.command, std::move(call.json), true, command->deferred,
                                           command->in_place, std::move(call.bytes));
    } else {
      // An unframed body is the whole argument text; json_payload tells CommandArgs how to read
      // it.
      args = std::make_shared<CommandArgs>(task->first.command, task->first.body.take(), task->first.json_payload,
                                           command->deferred, command->in_place);
    }
    // run captures args by shared_ptr so the decoded arguments survive the hop to the main thread.
    auto run = [task, command, env, args] {
      // When decoding failed, the body never runs and the argument error is rejected instead.
      CommandResult result = args->ok() ? command->body(*args, env) : CommandResult{false, args->error()};
      if (result.ok) task->second->resolve(json_quote(result.text));
      else task->second->reject(json_quote(result.text));
    };
    if (!command->on_main) return run();
    // An on_main command with no way back to the main thread is rejected rather than run on the
    // worker.
    if (!env.on_main) return task->second->reject(json_quote("there is no window to run " + task->first.command));
    env.on_main(std::move(run));
  });
  return true;
}

// Three failure steps, each with its own text: no known folder, the folder cannot be made, or no
// file manager shows it.
CommandResult open_downloads_folder(CommandArgs&, const CommandEnv& env) {
  auto folder = downloads_folder();
  if (!folder) return {false, "unknown path"};
  if (auto made = create_folder_tree(*folder); !made.ok) return {false, made.error};
  std::string error = "there is no file manager to open it in";
  // error starts with a default text that show_folder may overwrite; a null services pointer keeps
  // the default.
  if (!env.services || !env.services->show_folder(*folder, error)) return {false, error};
  return {true, lossy_path_text(*folder)};
}

}  // namespace quillory
