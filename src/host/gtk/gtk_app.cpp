// The application: the event loop, the web engine with its two schemes, and
// the windows of the settings.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>

#include <cstdio>
#include <memory>
#include <string>

#include "automation.h"
#include "bridge_script.h"
#include "downloads.h"
#include "gobject_ptr.h"
#include "host.h"
#include "ipc_endpoint.h"
#include "main_window.h"
#include "page_server.h"

namespace qhost {

namespace {

// The engine measures each web process's memory on a timer, on the page's
// thread, by reading the whole of /proc/self/smaps: with a five-year
// ledger's backup in the worker (2+ GB) one reading stops the window for
// 150-270 ms, and at the engine's 30 s every backup pass met one. The
// system's own low-memory signal reaches the engine without this timer.
constexpr double kMemoryPollSeconds = 3600;

class GtkApp;
GtkApp* running_app = nullptr;  // the one app, once built
bool quit_requested = false;     // a quit message before the app could take it

class GtkApp final : public App {
 public:
  GtkApp(HostSettings settings, std::string invoke_key)
      : settings_(std::move(settings)),
        invoke_key_(std::move(invoke_key)),
        ipc_(
            invoke_key_, settings_.handle_call,
            [this]() -> WindowControl* { return window_ && window_->alive() ? window_.get() : nullptr; },
            [this]() -> HostServices* { return window_.get(); }) {
    running_app = this;
  }
  ~GtkApp() override { running_app = nullptr; }

  // The quit message: closes the window, or ends the loop when there is none yet.
  void quit() {
    quitting_ = true;
    if (window_ && window_->alive()) window_->destroy();
    else gtk_main_quit();
  }

  void init_engine() {
    const std::string& identifier = settings_.identifier;
    g_autofree gchar* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
    g_autofree gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
    g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    g_autoptr(WebKitMemoryPressureSettings) memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
    web_context_.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                       "memory-pressure-settings", memory, nullptr)));
    allow_automation(web_context_.get(), &automated_view_);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    for (const char* scheme : {kPageScheme, kIpcScheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    register_page_scheme(web_context_.get(), &settings_.serve_page);
    ipc_.register_scheme(web_context_.get());
    handle_downloads(web_context_.get(), &settings_.downloads, &services_);
  }

  int run() override {
    if (quit_requested) return 0;
    // The ready step: create the windows once the loop runs.
    g_idle_add(on_ready, this);
    gtk_main();
    if (!setup_error_.empty()) {
      std::fprintf(stderr, "Failed to setup app: %s\n", setup_error_.c_str());
      return 101;
    }
    return 0;
  }

 private:
  static gboolean on_ready(gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    if (app->quitting_) return G_SOURCE_REMOVE;
    try {
      for (const auto& config : app->settings_.windows)
        if (config.create)
          app->window_ = std::make_unique<MainWindow>(app->web_context_.get(), config, app->settings_.icon,
                                                      bridge_script(app->invoke_key_, config.label), gtk_main_quit);
    } catch (const std::exception& e) {
      app->setup_error_ = e.what();
      gtk_main_quit();
    }
    return G_SOURCE_REMOVE;
  }

  HostSettings settings_;
  std::string invoke_key_;
  IpcEndpoint ipc_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::unique_ptr<MainWindow> window_;
  std::function<WebKitWebView*()> automated_view_ = [this] { return window_ ? window_->web_view() : nullptr; };
  std::function<HostServices*()> services_ = [this]() -> HostServices* { return window_.get(); };
  std::string setup_error_;
  bool quitting_ = false;
};

gboolean on_quit_signal(gpointer) {
  if (running_app) running_app->quit();
  else quit_requested = true;
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::unique_ptr<App> Builder::build(HostSettings settings) {
  if (!g_main_context_is_owner(g_main_context_default()) && !g_main_context_acquire(g_main_context_default()))
    throw HostError("the event loop must be created on the main thread");
  if (!gtk_init_check(nullptr, nullptr)) throw HostError("failed to initialize GTK (no display?)");
  auto app = std::make_unique<GtkApp>(std::move(settings), invoke_key_);
  app->init_engine();
  return app;
}

void prepare_process() {
  // First of all, so that a quit message at any time ends the program with 0.
  g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
  g_unix_signal_add(SIGINT, on_quit_signal, nullptr);
  if (kAutomated) return;
  // Keeps WebKit's remote inspector closed in the shipped program.
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_PIPE");
}

}  // namespace qhost
