/*
 * Runs one GTK window holding a WebKit view, answering the page scheme from the app's assets and
 * the ipc scheme through a call handler. Builder::build initializes GTK on the thread that owns
 * the default main context, creates the GtkApp and its web context with both schemes registered,
 * and run() then queues on_ready so the windows are created inside the running loop. Page requests
 * are served on the worker pool and finished on the main thread through on_main; ipc requests
 * become a Call passed to the handler with a GtkResponder, whose single answer is also finished on
 * the main thread. RequestRef keeps each request alive across these thread hops, and the app
 * reports window and monitor geometry in physical pixels through WindowControl.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <glib-unix.h>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "drag_region_script.h"
#include "lib/page_protocol.h"
#include "lib/z85.h"

namespace qhost {

namespace {

// ---- worker pool -----------------------------------------------------------

using Task = std::function<void()>;

// The function-local static is initialized once even when the first calls come from several
// threads; the pool runs at least 2 threads, or one per processor when there are more, and is not
// exclusive.
GThreadPool* worker_pool() {
  // Created on first use, like the engine's first page request.
  static GThreadPool* pool = [] {
    // Filled by g_thread_pool_new only when it fails, and read only for the message below.
    GError* error = nullptr;
    GThreadPool* p = g_thread_pool_new(
        [](gpointer data, gpointer) {
          // The pool owns each pushed Task: this unique_ptr deletes it after it runs, pairing with
          // the new in spawn.
          std::unique_ptr<Task> task(static_cast<Task*>(data));
          (*task)();
        },
        nullptr, static_cast<gint>(std::max(2u, g_get_num_processors())), FALSE, &error);
    // Without a pool the process ends, after printing GLib's message, or a fixed text when no
    // error was set.
    if (!p) {
      std::fprintf(stderr, "worker pool: %s\n", error ? error->message : "unknown error");
      std::abort();
    }
    return p;
  }();
  return pool;
}

// The task is moved into a heap copy whose ownership passes to the pool callback; the null error
// pointer means a push failure is not reported here.
void spawn(Task task) { g_thread_pool_push(worker_pool(), new Task(std::move(task)), nullptr); }

// Runs fn on the main thread (g_idle_add, as g_main_context_invoke may run it
// on the calling worker).
void on_main(Task fn) {
  // The idle source is attached to the default main context, which gtk_main iterates, and
  // returning G_SOURCE_REMOVE makes it run once.
  g_idle_add(
      [](gpointer data) -> gboolean {
        // Takes back ownership of the heap Task from on_main, so it is deleted right after its
        // single run.
        std::unique_ptr<Task> task(static_cast<Task*>(data));
        (*task)();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(fn)));
}

// Holds a strong reference on the request for its lifetime, so a request answered after worker and
// main-thread hops is still alive; copying is deleted so the reference is dropped exactly once,
// and callers share it through shared_ptr.
struct RequestRef {
  WebKitURISchemeRequest* request;
  explicit RequestRef(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~RequestRef() { g_object_unref(request); }
  RequestRef(const RequestRef&) = delete;
  RequestRef& operator=(const RequestRef&) = delete;
};

// Builds and sends the response; content_type is set on its own and any Content-Type entry in
// headers is skipped, so the type is not sent twice. Called on the main thread through on_main.
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
  // g_bytes_new copies the body, so the string may go away once this returns.
  auto* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // For headers {Content-Type: text/html, Cache-Control: no-cache} only Cache-Control is appended;
  // the type comes from content_type.
  for (const auto& [name, value] : headers)
    if (name != "Content-Type") soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These release only this function's own references after WebKit has taken the response.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- the application --------------------------------------------------------

class GtkApp;

// Every answer is HTTP 200; success or failure travels in kStatusHeader as "ok" or "error", and
// the CORS headers echo the call's origin and expose that status header so page script can read
// it.
class GtkResponder final : public Responder {
 public:
  GtkResponder(WebKitURISchemeRequest* request, std::string origin)
      : request_(std::make_shared<RequestRef>(request)), origin_(std::move(origin)) {}
  void resolve(std::string json) override { send(true, std::move(json)); }
  void reject(std::string json) override { send(false, std::move(json)); }

 private:
  void send(bool ok, std::string json) {
    // After the first answer request_ is empty, so any later resolve or reject returns without
    // effect.
    if (!request_) return;  // exactly one answer
    // Moving the pointer out marks the responder answered and hands the request reference to the
    // main-thread task.
    auto request = std::move(request_);
    auto origin = origin_;
    // finish must run on the main thread, so resolve and reject may be called from workers.
    on_main([request, origin, ok, json = std::move(json)]() mutable {
      finish(request->request, 200, "application/json",
             {{kStatusHeader, ok ? "ok" : "error"},
              {"Access-Control-Allow-Origin", origin},
              {"Access-Control-Expose-Headers", kStatusHeader}},
             std::move(json));
    });
  }
  std::shared_ptr<RequestRef> request_;
  std::string origin_;
};

// Built from the WebKit library loaded at run time, e.g. major 2, minor 44, micro 1 gives
// "2.44.1".
std::string toolkit_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

// Decodes %XX escapes, e.g. "get%20state" becomes "get state"; when g_uri_unescape_string returns
// null for an invalid escape, the text is kept as it came.
std::string percent_decode_plain(const char* text) {
  char* decoded = g_uri_unescape_string(text, nullptr);
  std::string out = decoded ? decoded : text;
  g_free(decoded);
  return out;
}

// Reads the whole body synchronously on the calling thread in 64 KiB chunks; a read error or end
// of stream stops the loop with what was read so far, and a request without a body gives an empty
// string.
std::string read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return {};
  std::string body;
  char buffer[1 << 16];
  while (true) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  // The body getter hands over a reference, released here.
  g_object_unref(stream);
  return body;
}

// The application and the WindowControl given to calls; window_ and web_view_ track one window,
// and context_ is also read from workers while serving pages.
class GtkApp final : public App, public WindowControl {
 public:
  GtkApp(quillory::AppContext context, std::string invoke_key, CallHandler handler)
      : context_(std::move(context)), invoke_key_(std::move(invoke_key)), handler_(std::move(handler)) {}

  // last_press_ is a copy this object owns.
  ~GtkApp() override {
    if (last_press_) gdk_event_free(last_press_);
  }

  // Must run before any web view is made, since make_web_view uses web_context_. Data and cache
  // folders are named by the identifier under the user's data and cache directories, e.g.
  // "com.example.app" under each.
  void init_engine() {
    const std::string& identifier = context_.config.identifier;
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    g_free(data_dir);
    g_free(cache_dir);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    // The web context keeps its own reference to the data manager.
    g_object_unref(data);
#ifdef QUILLORY_AUTOMATION
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
#endif

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    // Both schemes are marked secure and CORS-enabled, so a page at kPageOrigin can call ipc URLs
    // cross-origin.
    for (const char* scheme : {kPageScheme, kIpcScheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    // this is the user data with no destroy notify, so the app must outlive the web context.
    webkit_web_context_register_uri_scheme(web_context_, kPageScheme, on_page_request, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context_, kIpcScheme, on_ipc_request, this, nullptr);
  }

  // Blocks in gtk_main until a quit; returns 101 when on_ready recorded a setup error, else 0.
  int run() override {
    // The ready step: create the windows once the loop runs.
    g_idle_add(on_ready, this);
    gtk_main();
    if (!setup_error_.empty()) {
      std::fprintf(stderr, "Failed to setup app: %s\n", setup_error_.c_str());
      return 101;
    }
    return 0;
  }

  // WindowControl
  void close() override {
    // From an idle callback, so the answer queued before it goes out first.
    on_main([this] {
      // Checked inside the deferred task because the window may be destroyed between queueing and
      // running.
      if (window_) gtk_window_close(GTK_WINDOW(window_));
    });
  }
  // GTK gives logical pixels; each is multiplied by the widget scale, e.g. 800x600 at scale 2
  // gives inner 1600x1200. Without a window the WindowState defaults come back.
  WindowState state() override {
    WindowState s;
    if (!window_) return s;
    GtkWindow* w = GTK_WINDOW(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    const int scale = gtk_widget_get_scale_factor(window_);
    s.scale_factor = scale;
    if (const char* title = gtk_window_get_title(w)) s.title = title;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(w, &x, &y);
    gtk_window_get_size(w, &width, &height);
    s.inner_x = x * scale;
    s.inner_y = y * scale;
    s.inner_width = width * scale;
    s.inner_height = height * scale;
    // Outer starts equal to inner and is replaced by the frame extents, decorations included, only
    // once the GdkWindow exists.
    s.outer_x = s.inner_x, s.outer_y = s.inner_y, s.outer_width = s.inner_width, s.outer_height = s.inner_height;
    if (gdk) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      s.outer_x = frame.x * scale, s.outer_y = frame.y * scale;
      s.outer_width = frame.width * scale, s.outer_height = frame.height * scale;
      GdkWindowState st = gdk_window_get_state(gdk);
      s.minimized = st & GDK_WINDOW_STATE_ICONIFIED;
      s.fullscreen = st & GDK_WINDOW_STATE_FULLSCREEN;
      s.always_on_top = st & GDK_WINDOW_STATE_ABOVE;
    }
    s.maximized = gtk_window_is_maximized(w);
    s.focused = gtk_window_is_active(w);
    s.visible = gtk_widget_get_visible(window_);
    s.decorated = gtk_window_get_decorated(w);
    s.resizable = gtk_window_get_resizable(w);
    // Maximizable follows resizable, and minimizable is always reported true.
    s.maximizable = s.resizable;
    s.minimizable = true;
    s.closable = gtk_window_get_deletable(w);
    s.enabled = gtk_widget_get_sensitive(window_);
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    s.dark_theme = dark;
    return s;
  }
  // The primary monitor comes first and the rest keep display order, e.g. A, B, C with B primary
  // gives B, A, C; with no primary reported, monitor 0 heads the list. Each rectangle is scaled by
  // that monitor's own factor.
  std::vector<Monitor> monitors() override {
    std::vector<Monitor> list;
    // Before a window exists the default display is used.
    GdkDisplay* display = window_ ? gtk_widget_get_display(window_) : gdk_display_get_default();
    if (!display) return list;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      Monitor out;
      const int scale = gdk_monitor_get_scale_factor(m);
      out.scale_factor = scale;
      if (const char* model = gdk_monitor_get_model(m)) out.name = model;
      GdkRectangle geometry{}, work{};
      gdk_monitor_get_geometry(m, &geometry);
      gdk_monitor_get_workarea(m, &work);
      out.x = geometry.x * scale, out.y = geometry.y * scale;
      out.width = geometry.width * scale, out.height = geometry.height * scale;
      out.work_x = work.x * scale, out.work_y = work.y * scale;
      out.work_width = work.width * scale, out.work_height = work.height * scale;
      if (m == primary || (!primary && i == 0)) list.insert(list.begin(), out);
      else list.push_back(out);
    }
    return list;
  }
  // Returns the window's index in the order monitors() builds, or -1 when the window is not
  // realized or its monitor is not found; with A, B, C and B primary, a window on C skips B,
  // counts A as 1 and returns 2.
  int current_monitor() override {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
    if (!gdk) return -1;
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* current = gdk_display_get_monitor_at_window(display, gdk);
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // Same fallback as monitors(): monitor 0 heads the list when no primary is reported.
    if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    if (current == primary) return 0;
    // monitors() lists the primary first and the rest in display order.
    int index = 1;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      if (m == primary) continue;
      if (m == current) return index;
      ++index;
    }
    return -1;
  }
  // The pointer's screen position scaled by the window's factor, or by 1 without a window; (0, 0)
  // when no pointer device is found.
  std::pair<int, int> cursor_position() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    const int scale = window_ ? gtk_widget_get_scale_factor(window_) : 1;
    return {x * scale, y * scale};
  }
  void minimize() override {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
  }
  void toggle_maximize() override {
    if (!window_) return;
    if (gtk_window_is_maximized(GTK_WINDOW(window_))) gtk_window_unmaximize(GTK_WINDOW(window_));
    else gtk_window_maximize(GTK_WINDOW(window_));
  }
  bool is_maximized() override { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }
  // Needs a left button held over the view, as tracked by the press and release handlers; the
  // stored press supplies the root position and timestamp for the move. Clearing button_down_
  // makes a second call before the next press return false.
  bool start_dragging() override {
    if (!window_ || !button_down_ || !last_press_) return false;
    const GdkEventButton& press = last_press_->button;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press.button),
                               static_cast<gint>(press.x_root), static_cast<gint>(press.y_root), press.time);
    button_down_ = false;
    return true;
  }

 private:
  // With a window, destroying it runs on_window_destroy, which quits the loop; without one the
  // loop is quit directly.
  static gboolean on_quit_signal(gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    if (app->window_) gtk_widget_destroy(app->window_);
    else gtk_main_quit();
    return G_SOURCE_REMOVE;
  }

  // Runs once inside the loop and creates each window whose create flag is set; an exception is
  // stored for run() to report and the loop is quit.
  static gboolean on_ready(gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    try {
      for (const auto& config : app->context_.config.windows)
        if (config.create) app->create_window(config);
      // After the web view exists: the engine sets up its own handlers while
      // it creates it, and the quit message must still end the loop cleanly.
      g_unix_signal_add(SIGTERM, on_quit_signal, app);
      g_unix_signal_add(SIGINT, on_quit_signal, app);
    } catch (const std::exception& e) {
      app->setup_error_ = e.what();
      gtk_main_quit();
    }
    return G_SOURCE_REMOVE;
  }

  // The bridge script is injected at document start into the top frame only, and only for URLs
  // under kPageOrigin, so other pages never receive the invoke key. Developer extras are off and
  // script clipboard access is on.
  WebKitWebView* make_web_view() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string origin_pattern = std::string(kPageOrigin) + "/*";
    const gchar* allow[] = {origin_pattern.c_str(), nullptr};
    std::string script = bridge_script();
    WebKitUserScript* user_script = webkit_user_script_new(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
#ifdef QUILLORY_AUTOMATION
    constexpr gboolean automated = TRUE;
#else
    constexpr gboolean automated = FALSE;
#endif
    // Built with g_object_new because web-context and is-controlled-by-automation are
    // construct-only properties.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              automated, nullptr));
    // The view keeps its own reference to the content manager.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    return WEBKIT_WEB_VIEW(view);
  }

  // Defines two frozen, non-writable, non-configurable globals: the internals carry the invoke
  // key, the ipc base and the first window's label, so at least one window entry is expected; the
  // drag region script follows.
  std::string bridge_script() const {
    // The two page globals the client looks for; the key lets its calls in.
    return "Object.defineProperty(window,'__QUILLORY_HOST_INTERNALS__',{value:Object.freeze({"
           "invokeKey:" + js_string(invoke_key_) + ",ipcBase:" + js_string(kIpcBase) +
           ",windowLabel:" + js_string(context_.config.windows.front().label) +
           "}),configurable:false,writable:false});"
           "Object.defineProperty(window,'__QUILLORY_HOST__',{value:Object.freeze({}),configurable:false,writable:false});" +
           kDragRegionScript;
  }

  // Escapes only quotes and backslashes, e.g. ab"c becomes "ab\"c".
  static std::string js_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  void create_window(const quillory::WindowConfig& config) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) throw HostError("cannot create the window");
    window_ = window;
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_widget_set_name(window, config.label.c_str());
    gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<gint>(config.width), static_cast<gint>(config.height));
    // Minimum size hints only when either bound is set; the unset one becomes 0.
    if (config.min_width || config.min_height) {
      GdkGeometry hints{};
      hints.min_width = static_cast<gint>(config.min_width.value_or(0));
      hints.min_height = static_cast<gint>(config.min_height.value_or(0));
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    const auto& icon = context_.default_window_icon;
    if (!icon.rgba.empty()) {
      // The pixbuf wraps icon.rgba without copying, with a row stride of width * 4, so those bytes
      // must stay alive while the window holds the icon.
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                   static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                   static_cast<int>(icon.width * 4), nullptr, nullptr);
      gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
      g_object_unref(pixbuf);
    }
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);

    web_view_ = make_web_view();
    // Presses and releases on the view feed start_dragging.
    g_signal_connect(web_view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(web_view_, "button-release-event", G_CALLBACK(on_button_release), this);
    // Adding the view to the window gives the window ownership of it.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view_));
    std::string start = std::string(kPageOrigin) + "/" + config.url;
    webkit_web_view_load_uri(web_view_, start.c_str());
    if (config.visible) gtk_widget_show_all(window);
    if (config.focus) gtk_widget_grab_focus(GTK_WIDGET(web_view_));
  }

  // Clearing the pointers makes the window methods and later CallEnvs see no window, and quitting
  // the loop ends run().
  static void on_window_destroy(GtkWidget*, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    app->window_ = nullptr;
    app->web_view_ = nullptr;
    gtk_main_quit();  // the last window is gone
  }

  // Only single left presses are recorded (a double click arrives with another event type); the
  // previous copy is freed first so just the latest is kept.
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
      if (app->last_press_) gdk_event_free(app->last_press_);
      app->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
      app->button_down_ = true;
    }
    return FALSE;  // the page still sees the press
  }

  // Only a left release clears the flag; the stored press stays until replaced or the app is
  // destroyed.
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) {
    if (event->button == 1) static_cast<GtkApp*>(self)->button_down_ = false;
    return FALSE;
  }

  // The URI and a reference are taken on the main thread before the hop; the worker serves the
  // page from context_'s assets and the result goes back to the main thread, held in a shared_ptr
  // so the copyable task can carry it and its body can be moved into finish.
  static void on_page_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    auto ref = std::make_shared<RequestRef>(request);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    spawn([app, ref, uri = std::move(uri)] {
      // Each request decompresses its own copy on a worker.
      auto response = std::make_shared<quillory::PageResponse>(
          quillory::serve_page(app->context_.assets, uri, kPageOrigin));
      on_main([ref, response] {
        finish(ref->request, response->status, response->header("Content-Type"), response->headers,
               std::move(response->body));
      });
    });
  }

  // The command is the percent-decoded path without its leading slash, e.g. "/get%20state" gives
  // "get state", or empty without a path. The body is read here on the main thread, and without a
  // handler the call is rejected with a JSON string.
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    Call call;
    const char* path = webkit_uri_scheme_request_get_path(request);
    call.command = percent_decode_plain(path && path[0] == '/' ? path + 1 : (path ? path : ""));
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      if (const char* origin = soup_message_headers_get_one(headers, "Origin")) call.origin = origin;
      if (const char* key = soup_message_headers_get_one(headers, kInvokeKeyHeader)) call.invoke_key = key;
      const char* type = soup_message_headers_get_one(headers, "Content-Type");
      // json_payload stays true when the type is missing or starts with application/json; e.g.
      // application/octet-stream makes it false.
      call.json_payload = !type || g_str_has_prefix(type, "application/json");
    }
    call.body = read_body(request);
    auto responder = std::make_shared<GtkResponder>(request, call.origin);
    // The handler gets the key, the app context, the window control only while a window exists,
    // spawn for worker tasks and the engine version.
    CallEnv env{app->invoke_key_, app->context_, app->window_ ? app : nullptr, spawn, toolkit_version()};
    if (app->handler_) app->handler_(env, std::move(call), std::move(responder));
    else responder->reject("\"no command handler\"");
  }

#ifdef QUILLORY_AUTOMATION
  // Names the application for the session and answers its create-web-view requests with the
  // existing view instead of making one.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "quillory");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), app);
  }
  // May return null once the window is destroyed.
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<GtkApp*>(self)->web_view_;
  }
#endif

  quillory::AppContext context_;
  std::string invoke_key_;
  CallHandler handler_;
  // Created in init_engine and used for every web view.
  WebKitWebContext* web_context_ = nullptr;
  // Null before on_ready creates a window and after it is destroyed.
  GtkWidget* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  // The latest left press, owned here; freed when replaced or in the destructor.
  GdkEvent* last_press_ = nullptr;
  // True from a left press until its release or until a drag starts.
  bool button_down_ = false;
  // Set by on_ready, read by run() after the loop ends.
  std::string setup_error_;
};

// The host's built-in function groups, registered in this order.
struct FunctionGroup {
  const char* name;
  // Returns false on failure, which build turns into a HostError naming the group.
  bool (*init)();
};
// Every group listed uses this, so none of them fails.
bool init_ok() { return true; }
constexpr FunctionGroup kGroups[] = {
    {"path", init_ok},      {"event", init_ok}, {"window", init_ok}, {"webview", init_ok},       {"app", init_ok},
    {"resources", init_ok}, {"image", init_ok}, {"menu", init_ok},   {"data-channel", init_ok},
};

}  // namespace

// The invoke key is drawn once per Builder and shared by every app it builds.
Builder::Builder() : invoke_key_(quillory::draw_invoke_key()) {}

std::unique_ptr<App> Builder::build(quillory::AppContext context) {
  // The calling thread must own the default main context or be able to acquire it, since GTK and
  // the idle tasks run there.
  if (!g_main_context_is_owner(g_main_context_default()) && !g_main_context_acquire(g_main_context_default()))
    throw HostError("the event loop must be created on the main thread");
  // gtk_init_check returns false instead of exiting when no display can be opened.
  if (!gtk_init_check(nullptr, nullptr)) throw HostError("failed to initialize GTK (no display?)");
  auto app = std::make_unique<GtkApp>(std::move(context), invoke_key_, handler_);
  app->init_engine();
  // Groups initialize in table order after the engine, and the first failure stops the build.
  for (const auto& group : kGroups)
    if (!group.init()) throw HostError(std::string("failed to initialize the ") + group.name + " functions");
  return app;
}

// Builds without automation remove WebKit's inspector variables, so processes the engine starts
// afterwards do not find them.
void close_inspector_doors() {
#ifndef QUILLORY_AUTOMATION
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_PIPE");
#endif
}

}  // namespace qhost
