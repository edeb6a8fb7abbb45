/*
 * Starts the application in two steps. The AppContext is built on its own pthread with a set stack
 * size while the main thread waits; then the host app is built from settings derived from that
 * context and run. host_settings copies the window config and installs closures that serve pages
 * and handle built-in calls. Those closures share the context, and one BuiltinState is shared
 * between built-in calls and downloads. RunSteps supplies each step, so they can be swapped out.
 */
#include "run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "calls.h"
#include "download_handler.h"
#include "page_protocol.h"
#include "z85.h"

namespace quillory {

namespace {

// Lives on the starting thread's stack and is handed to the builder thread by pointer; result
// stays empty when the build throws.
struct ContextJob {
  const RunSteps* steps;
  AssetTable assets;
  std::optional<AppContext> result;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), kContextThreadName);
  // Exceptions are caught here because one escaping a thread's start routine would end the
  // process; the failure shows only as an empty result.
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

qhost::HostSettings host_settings(std::shared_ptr<const AppContext> context) {
  qhost::HostSettings settings;
  settings.identifier = context->config.identifier;
  for (const WindowConfig& w : context->config.windows) {
    qhost::WindowSettings window;
    window.label = w.label;
    window.url = w.url;
    window.title = w.title;
    window.width = static_cast<int>(w.width);
    window.height = static_cast<int>(w.height);
    if (w.min_width) window.min_width = static_cast<int>(*w.min_width);
    if (w.min_height) window.min_height = static_cast<int>(*w.min_height);
    window.create = w.create;
    window.visible = w.visible;
    window.focus = w.focus;
    window.decorations = w.decorations;
    window.resizable = w.resizable;
    settings.windows.push_back(std::move(window));
  }
  const Icon& icon = context->default_window_icon;
  settings.icon = {icon.rgba, static_cast<int>(icon.width), static_cast<int>(icon.height)};
  settings.serve_page = [context](const std::string& url) {
    PageResponse r = serve_page(context->assets, url, qhost::kPageOrigin);
    return qhost::PageAnswer{r.status, std::move(r.headers), std::move(r.body)};
  };
  // Calls and downloads both hold this one state, so resources a page creates are visible to both.
  auto state = std::make_shared<BuiltinState>();
  settings.handle_call = [context, state](const qhost::CallEnv& env, qhost::Call call, qhost::ResponderPtr responder) {
    handle_call(*context, *state, env, std::move(call), std::move(responder));
  };
  settings.downloads = download_handler(state);
  return settings;
}

std::unique_ptr<qhost::App> RunSteps::build_host_app(qhost::Builder& builder, AppContext context) {
  return builder.build(host_settings(std::make_shared<const AppContext>(std::move(context))));
}

int run_with(const RunSteps& steps) {
  qhost::Builder builder(draw_invoke_key());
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
  // The join must come before job is read, since the builder thread writes job.result.
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fputs("the generated application context failed during creation\n", stderr);
    std::fflush(stderr);
    // _Exit ends at once, without running atexit handlers or the destructors of static objects.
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

// run_with's code becomes the process exit status.
void run() { std::exit(run_with(RunSteps{})); }

}  // namespace quillory
