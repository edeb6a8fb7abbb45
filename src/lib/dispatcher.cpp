/*
 * Looks up the body for a command name and, when there is one, moves the call and its responder
 * into a task for the spawner. The task reads the arguments, runs the body unless they failed to
 * parse, and resolves or rejects with the result text as a JSON string.
 */
#include "lib/dispatcher.h"

#include <memory>

namespace quillory {

namespace {

using Body = CommandResult (*)(CommandArgs&, const DocumentsLookup&);

Body command_body(const std::string& name) {
  if (name == "save_excel_backup") return save_excel_backup;
  if (name == "save_backup_bundle") return save_backup_bundle;
  return nullptr;
}

}  // namespace

bool dispatch_command(qhost::Call&& call, qhost::ResponderPtr&& responder, const Spawner& spawn,
                      DocumentsLookup documents) {
  Body body = command_body(call.command);
  // An unknown name returns false before anything is moved, so the caller still holds the call and
  // responder and can answer them itself.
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
