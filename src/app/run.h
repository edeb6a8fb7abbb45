#pragma once
#include <functional>
#include <memory>
#include <pthread.h>

#include "app_context.h"
#include "host.h"

namespace quillory {

// The steps of the run step that can fail; tests swap them for failing ones.
struct RunSteps {
  std::function<int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)> create_thread = pthread_create;
  std::function<AppContext(AssetTable)> build_context = build_app_context;
  std::function<AssetTable()> assets = embedded_assets;
  std::function<std::unique_ptr<qhost::App>(qhost::Builder&, AppContext)> build_app = build_host_app;

  static std::unique_ptr<qhost::App> build_host_app(qhost::Builder& builder, AppContext context);
};

inline constexpr char kContextThreadName[] = "quillory-ctx";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// What the host gets of the context: the window, the identifier, the icon,
// the page files and the call handler, which share the context for the life
// of the process.
qhost::HostSettings host_settings(std::shared_ptr<const AppContext> context);

// Runs the program and returns its exit code. A failing context builder ends
// the process at once with 101.
int run_with(const RunSteps& steps);

[[noreturn]] void run();

}  // namespace quillory
