#include "dispatcher.h"

#include <array>
#include <memory>
#include <span>
#include <string_view>

namespace quillory {

namespace {

using Body = CommandResult (*)(CommandArgs&, const BackupDisk&);

struct AppCommand {
  std::string_view name;
  Body body;
  std::span<const std::string_view> deferred;  // arguments decoded late
};

constexpr std::array<AppCommand, 2> kCommands = {{
    {"save_excel_backup", save_excel_backup, {}},
    {"save_backup_bundle", save_backup_bundle, kDeferredBundleArgs},
}};

// Byte by byte, letter case included.
const AppCommand* find_command(std::string_view name) {
  for (const AppCommand& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

}  // namespace

bool dispatch_command(qhost::Call&& call, qhost::ResponderPtr&& responder, const Spawner& spawn,
                      DocumentsLookup documents) {
  const AppCommand* command = find_command(call.command);
  if (!command) return false;
  auto task = std::make_shared<std::pair<qhost::Call, qhost::ResponderPtr>>(std::move(call), std::move(responder));
  spawn([task, command, documents = std::move(documents)] {
    auto& [owned_call, reply] = *task;
    // The body is read here, on the worker: it may be hundreds of megabytes.
    CommandArgs args(owned_call.command, owned_call.body.take(), owned_call.json_payload, command->deferred);
    CommandResult result = args.ok() ? command->body(args, documents) : CommandResult{false, args.error()};
    if (result.ok) reply->resolve(json_quote(result.text));
    else reply->reject(json_quote(result.text));
  });
  return true;
}

}  // namespace quillory
