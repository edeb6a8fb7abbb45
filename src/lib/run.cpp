/*
 * Starts the application. It first builds the app context on a separate thread with a set stack
 * size and waits for it. Only then does it build and run the host app. RunSteps supplies the
 * assets, thread creation and both builders, so run_with can be driven with other steps, while run
 * uses the defaults and exits with the returned code. Every failure is reported on stderr with
 * code 101.
 */
#include "run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "calls.h"

namespace quillory {

namespace {

// Shared between the two threads. result stays empty when build_context throws.
struct ContextJob {
  const RunSteps* steps;
  AssetTable assets;
  std::optional<AppContext> result;
};

// Catches every exception so that none leaves the thread; the caller sees the failure as an empty
// result.
void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    job->result = job->steps->build_context(std::move(job->assets));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread '%s' failed: %s\n", kContextThreadName, e.what());
  } catch (...) {
    std::fprintf(stderr, "thread '%s' failed\n", kContextThreadName);
  }
  return nullptr;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  return 101;
}

}  // namespace

int run_with(const RunSteps& steps) {
  qhost::Builder builder;                  // draws the invoke key
  builder.set_call_handler(handle_call);   // the command dispatcher behind the gate
  ContextJob job{&steps, steps.assets(), std::nullopt};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread{};
  int err = steps.create_thread(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0)
    return fail("unable to create thread with 8MiB stack: " + std::string(std::strerror(err)) + " (os error " +
                std::to_string(err) + ")");
  // Joining before reading job.result also keeps job, which lives on this stack, alive for the
  // whole of the thread's run.
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fputs("the generated application context failed during creation\n", stderr);
    std::fflush(stderr);
    // _Exit ends the process without running atexit handlers or destructors.
    std::_Exit(101);
  }

  std::unique_ptr<qhost::App> app;
  try {
    app = steps.build_app(builder, std::move(*job.result));
  } catch (const std::exception& e) {
    return fail(std::string("error while building quillory: ") + e.what());
  }
  return app->run();
}

void run() { std::exit(run_with(RunSteps{})); }

}  // namespace quillory
