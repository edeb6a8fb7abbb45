#include "calls.h"

#include <cstdio>

namespace quillory {

// Placeholder gate: checks the key and knows no command yet.
void handle_call(const qhost::CallEnv& env, qhost::Call call, qhost::ResponderPtr responder) {
  if (call.invoke_key != env.invoke_key) {
    std::fputs("invoke key mismatch: call dropped\n", stderr);
    return;
  }
  responder->reject("\"Command " + call.command + " not found\"");
}

}  // namespace quillory
