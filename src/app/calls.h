#pragma once
#include "app_context.h"
#include "builtin_state.h"
#include "host.h"

namespace quillory {

// The permission gate, the built-in function groups and the command
// dispatcher behind it, for every call of a page. Main thread: only the
// gate's name checks run here; call bodies are read on the worker pool.
void handle_call(const AppContext& app, BuiltinState& state, const qhost::CallEnv& env, qhost::Call call,
                 qhost::ResponderPtr responder);

}  // namespace quillory
