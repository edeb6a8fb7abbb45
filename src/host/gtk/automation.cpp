#include "automation.h"

namespace qhost {

#ifdef QUILLORY_AUTOMATION

namespace {

// The driver's request can come before the ready step has made the window
// (the inspector socket is served ahead of idle callbacks): run the loop
// until the window is there.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  const auto& current = *static_cast<const std::function<WebKitWebView*()>*>(view);
  const gint64 deadline = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
  WebKitWebView* web_view = current();
  while (!web_view && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    web_view = current();
  }
  return web_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "quillory");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

}  // namespace

void allow_automation(WebKitWebContext* context, const std::function<WebKitWebView*()>* view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started),
                   const_cast<std::function<WebKitWebView*()>*>(view));
}

#else

void allow_automation(WebKitWebContext*, const std::function<WebKitWebView*()>*) {}

#endif

}  // namespace qhost
