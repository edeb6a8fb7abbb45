#include "calls.h"

#include <cstdio>
#include <memory>
#include <tuple>

#include "dispatcher.h"
#include "function_groups.h"
#include "gate.h"
#include "json_args.h"

namespace quillory {

namespace {

// A built-in command touches the window, so it runs on the main thread; its
// body is read on a worker first unless it is already in memory.
void run_builtin_after_body(const AppContext& app, BuiltinState& state, const qhost::CallEnv& env,
                            GateDecision decision, qhost::Call call, qhost::ResponderPtr responder) {
  if (call.body.in_memory()) return run_builtin(env, app, state, decision, call, responder);
  auto job = std::make_shared<std::tuple<GateDecision, qhost::Call, qhost::ResponderPtr>>(
      std::move(decision), std::move(call), std::move(responder));
  env.spawn([&app, &state, env, job] {
    std::get<1>(*job).body.read();
    env.on_main([&app, &state, env, job] {
      auto& [d, c, r] = *job;
      run_builtin(env, app, state, d, c, r);
    });
  });
}

}  // namespace

void handle_call(const AppContext& app, BuiltinState& state, const qhost::CallEnv& env, qhost::Call call,
                 qhost::ResponderPtr responder) {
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
      return run_builtin_after_body(app, state, env, std::move(decision), std::move(call), std::move(responder));
    case GateVerdict::app_command:
      // The dispatcher leaves call and responder untouched when it does not take them.
      if (dispatch_command(std::move(call), std::move(responder), env.spawn, {{}, env.on_main, env.services})) return;
      return responder->reject(json_quote("Command " + call.command + " not found"));
  }
}

}  // namespace quillory
