#pragma once
#include <functional>

#include "host.h"
#include "backup_commands.h"

namespace quillory {

using Spawner = std::function<void(std::function<void()>)>;

// The command dispatcher: takes the call (and answers true) when its name is
// exactly one of the program's commands, starting a detached task on the
// worker pool that decodes, runs and answers it; otherwise leaves the call
// and the responder untouched and answers false. Main thread; never blocks.
bool dispatch_command(qhost::Call&& call, qhost::ResponderPtr&& responder, const Spawner& spawn,
                      DocumentsLookup documents = documents_folder);

}  // namespace quillory
