#pragma once
#include <functional>

#include "backup_commands.h"
#include "host.h"

namespace quillory {

using Spawner = std::function<void(std::function<void()>)>;

// What the program's commands may use beyond their arguments.
struct CommandEnv {
  BackupDisk disk;
  std::function<void(qhost::Task)> on_main;  // back to the main thread
  qhost::HostServices* services = nullptr;
};

// The command dispatcher: takes the call (and answers true) when its name is
// exactly one of the program's commands, starting a detached task on the
// worker pool that decodes, runs and answers it; otherwise leaves the call
// and the responder untouched and answers false. Main thread; never blocks.
bool dispatch_command(qhost::Call&& call, qhost::ResponderPtr&& responder, const Spawner& spawn,
                      CommandEnv env = {});

// Opens the downloads folder in the file manager (made if missing); answers
// its path. Runs on the main thread.
CommandResult open_downloads_folder(CommandArgs& args, const CommandEnv& env);

}  // namespace quillory
