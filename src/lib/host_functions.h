#pragma once
#include "host/host.h"
#include "lib/gate.h"

namespace quillory {

// Runs an admitted built-in command of a function group and answers it: the
// window, app, path and webview groups; anything a group does not know, and
// every group the program lacks, answers "Command <command> not found".
// Main thread (the window functions touch the window).
void run_builtin(const qhost::CallEnv& env, const GateDecision& decision, const qhost::Call& call,
                 const qhost::ResponderPtr& responder);

}  // namespace quillory
