#include "dispatcher.h"

#include <array>
#include <memory>
#include <string_view>

namespace quillory {

namespace {

using Body = CommandResult (*)(CommandArgs&, const DocumentsLookup&);

struct AppCommand {
  std::string_view name;
  Body body;
};

constexpr std::array<AppCommand, 2> kCommands = {{
    {"save_excel_backup", save_excel_backup},
    {"save_backup_bundle", save_backup_bundle},
}};

// Byte by byte, letter case included.
Body command_body(std::string_view name) {
  for (const AppCommand& command : kCommands)
    if (command.name == name) return command.body;
  return nullptr;
}

}  // namespace

bool dispatch_command(qhost::Call&& call, qhost::ResponderPtr&& responder, const Spawner& spawn,
                      DocumentsLookup documents) {
  Body body = command_body(call.command);
  if (!body) return false;
  auto task = std::make_shared<std::pair<qhost::Call, qhost::ResponderPtr>>(std::move(call), std::move(responder));
  spawn([task, body, documents = std::move(documents)] {
    auto& [owned_call, reply] = *task;
    CommandArgs args(owned_call.command, std::move(owned_call.body), owned_call.json_payload);
    CommandResult result = args.ok() ? body(args, documents) : CommandResult{false, args.error()};
    if (result.ok) reply->resolve(json_quote(result.text));
    else reply->reject(json_quote(result.text));
  });
  return true;
}

}  // namespace quillory
