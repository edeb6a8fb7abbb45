#pragma once
#include "host/host.h"

namespace quillory {

// The permission gate and the command dispatcher for every call of a page.
void handle_call(const qhost::CallEnv& env, qhost::Call call, qhost::ResponderPtr responder);

}  // namespace quillory
