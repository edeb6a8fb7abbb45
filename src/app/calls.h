#pragma once
#include "app_context.h"
#include "host.h"

namespace quillory {

// The permission gate, the built-in function groups and the command
// dispatcher behind it, for every call of a page. Main thread.
void handle_call(const AppContext& app, const qhost::CallEnv& env, qhost::Call call, qhost::ResponderPtr responder);

}  // namespace quillory
