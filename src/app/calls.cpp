#include "calls.h"

#include <cstdio>

#include "dispatcher.h"
#include "function_groups.h"
#include "gate.h"
#include "json_args.h"

namespace quillory {

void handle_call(const AppContext& app, const qhost::CallEnv& env, qhost::Call call, qhost::ResponderPtr responder) {
  if (call.invoke_key != env.invoke_key) {
    // Never log either key: the line would hand out the run's secret.
    std::fprintf(stderr, "call of %s dropped: %s invoke key\n", json_quote(call.command).c_str(),
                 call.invoke_key.empty() ? "missing" : "wrong");
    return;
  }
  GateDecision decision = decide(app.permissions, {call.command, call.origin, call.window_label, call.webview_label},
                                 qhost::kPageOrigin);
  switch (decision.verdict) {
    case GateVerdict::refused:
      return responder->reject(json_quote(decision.error));
    case GateVerdict::channel_fetch:
      return responder->reject(json_quote("data channel not found"));  // this program opens none
    case GateVerdict::builtin:
      return run_builtin(env, app, decision, call, responder);
    case GateVerdict::app_command:
      // The dispatcher leaves call and responder untouched when it does not take them.
      if (dispatch_command(std::move(call), std::move(responder), env.spawn)) return;
      return responder->reject(json_quote("Command " + call.command + " not found"));
  }
}

}  // namespace quillory
