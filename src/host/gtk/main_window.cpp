/*
 * Builds the program's GTK window around a WebKit view that loads the start page under kPageOrigin
 * with the bridge script injected, and answers the page's window and host calls against it. The
 * constructor connects the destroy and button signals with this as data. on_destroy clears every
 * widget pointer before calling on_destroyed_, so each later method checks window_ first and does
 * nothing once the window is gone. Left presses are recorded so start_dragging can hand their
 * coordinates and time to GTK's move drag. Menus go through fill_menu, with predefined entries
 * routed back to perform, and geometry results are multiplied by the widget's or monitor's scale
 * factor.
 */
#include "main_window.h"

#include <cstdio>

#include "automation.h"
#include "context_menu.h"
#include "menus.h"
#include "pictures.h"
#include "worker_pool.h"

namespace qhost {

namespace {

WebKitWebView* make_web_view(WebKitWebContext* context, const std::string& script) {
  // g_autoptr releases this reference at return, after g_object_new has handed the manager to the
  // view.
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  std::string origin_pattern = std::string(kPageOrigin) + "/*";
  // A null-terminated list whose entry points into origin_pattern, so that string must live while
  // the list is in use.
  const gchar* allow[] = {origin_pattern.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  // The manager has the script once it is added, so our own reference is dropped here.
  webkit_user_script_unref(user_script);
  // The automation flag can only be given at construction, which is why the view is built through
  // g_object_new rather than a plain constructor.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", kAutomated, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  // The test host's page can be profiled through WebKit's remote inspector
  // (QUILLORY_TEST_INSPECTOR=1 with WEBKIT_INSPECTOR_HTTP_SERVER); never the program's.
  webkit_settings_set_enable_developer_extras(settings, kAutomated && g_getenv("QUILLORY_TEST_INSPECTOR") != nullptr);
  // Lets page script read and write the clipboard.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  return WEBKIT_WEB_VIEW(view);
}

// keep_editing_items prunes the menu and reports whether anything is left. Returning TRUE stops
// WebKit from showing the menu; in the automated build that happens every time, after the summary
// is optionally logged.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  bool any = keep_editing_items(menu);
  if constexpr (kAutomated) {
    // The test host writes what the menu holds for its tests; a shown menu would grab the pointer.
    if (const char* log = g_getenv("QUILLORY_TEST_MENU_LOG"))
      if (FILE* out = std::fopen(log, "a")) {
        std::fprintf(out, "[%s]\n", menu_summary(menu).c_str());
        std::fclose(out);
      }
    return TRUE;
  }
  return any ? FALSE : TRUE;  // nothing left: no menu at all
}

}  // namespace

MainWindow::MainWindow(WebKitWebContext* context, const WindowSettings& settings, const IconImage& icon,
                       const std::string& bridge_script, std::function<void()> on_destroyed)
    : on_destroyed_(std::move(on_destroyed)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_) throw HostError("cannot create the window");
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, settings.title.c_str());
  gtk_widget_set_name(window_, settings.label.c_str());
  gtk_window_set_role(window, settings.label.c_str());
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_default_size(window, settings.width, settings.height);
  // The hint is set only when at least one minimum is given; a missing one becomes 0. For example,
  // min_width 300 with no min_height gives a minimum of 300×0.
  if (settings.min_width || settings.min_height) {
    GdkGeometry hints{};
    hints.min_width = settings.min_width.value_or(0);
    hints.min_height = settings.min_height.value_or(0);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // The pixels are passed as packed 8-bit RGBA with a stride of width*4, so rgba must hold
  // width*height*4 bytes.
  if (!icon.rgba.empty()) {
    // The pixels are referenced in place: the icon outlives the window.
    g_autoptr(GdkPixbuf) pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                 icon.width * 4, nullptr, nullptr);
    // The window keeps its own reference to the icon, so g_autoptr can drop ours.
    gtk_window_set_icon(window, pixbuf);
  }
  // This connection lets on_destroy clear the pointers whenever GTK destroys the window, from any
  // cause.
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  // The view is packed with pack_end, so a menu bar added later with pack_start sits above it.
  web_view_ = make_web_view(context, bridge_script);
  g_signal_connect(web_view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(web_view_, "button-release-event", G_CALLBACK(on_button_release), this);
  // No data is passed, because the handler works on the menu alone.
  g_signal_connect(web_view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(web_view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  // For example, a settings.url of "index.html" loads kPageOrigin followed by "/index.html".
  std::string start = std::string(kPageOrigin) + "/" + settings.url;
  webkit_web_view_load_uri(web_view_, start.c_str());
  if (settings.visible) gtk_widget_show_all(window_);
  // Focus is requested for the view whether or not the window was shown.
  if (settings.focus) gtk_widget_grab_focus(GTK_WIDGET(web_view_));
}

// Handlers whose data is this are disconnected first, so destroying the window here neither runs
// on_destroy on a half-destroyed object nor calls on_destroyed_.
MainWindow::~MainWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

// Destroying emits "destroy", so on_destroy clears the pointers and calls on_destroyed_. A second
// call finds window_ null and does nothing.
void MainWindow::destroy() {
  if (window_) gtk_widget_destroy(window_);
}

// The pointers are cleared before on_destroyed_ runs, so anything it does sees alive() as false
// and every window method as a no-op.
void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  w->window_ = nullptr;
  w->box_ = nullptr;
  w->menu_bar_ = nullptr;
  w->web_view_ = nullptr;
  if (w->on_destroyed_) w->on_destroyed_();
}

// Only a single left press is recorded, because double and triple clicks arrive with other event
// types. The event is copied because GTK frees the one passed to the handler.
gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
    w->last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    w->button_down_ = true;
  }
  return FALSE;  // the page still sees the press
}

gboolean MainWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) {
  // Releasing the left button ends the window in which start_dragging may act.
  if (event->button == 1) static_cast<MainWindow*>(self)->button_down_ = false;
  return FALSE;
}

void MainWindow::close() {
  // From an idle callback, so the answer queued before it goes out first.
  on_main([this] {
    // window_ is checked again because the window may have been destroyed before the idle callback
    // runs. gtk_window_close behaves like a user's close request rather than destroying the window
    // directly.
    if (window_) gtk_window_close(GTK_WINDOW(window_));
  });
}

// With no window, a default WindowState is returned. All positions and sizes are scaled, so an
// 800×600 window at scale 2 reports 1600×1200.
WindowState MainWindow::state() {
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
  // The outer rectangle starts equal to the inner one and stays so when the window has no
  // GdkWindow yet, because the frame extents need one.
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
  // No GTK query is made here: maximizable follows resizable, and minimizable is always reported
  // true.
  s.maximizable = s.resizable;
  s.minimizable = true;
  s.closable = gtk_window_get_deletable(w);
  s.enabled = gtk_widget_get_sensitive(window_);
  gboolean dark = FALSE;
  // The dark theme flag is the global GTK preference, not a property of this window.
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  s.dark_theme = dark;
  return s;
}

// The list is ordered with the primary monitor first and the others in display order. For example,
// with three monitors and the primary at display index 2, the list is [2, 0, 1].
std::vector<Monitor> MainWindow::monitors() {
  std::vector<Monitor> list;
  // When the window is gone, the default display is used, so monitors can still be listed.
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
    // With no primary monitor, display index 0 is put first instead.
    if (m == primary || (!primary && i == 0)) list.insert(list.begin(), out);
    else list.push_back(out);
  }
  return list;
}

// Returns an index into the order that monitors() produces, or -1 when there is no window, no
// GdkWindow, or no matching monitor.
int MainWindow::current_monitor() {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gdk) return -1;
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* current = gdk_display_get_monitor_at_window(display, gdk);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // This fallback matches monitors(), which puts monitor 0 first when there is no primary.
  if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
  if (current == primary) return 0;
  // monitors() lists the primary first and the rest in display order.
  int index = 1;
  // For example, with the primary at display index 2 and the window on display index 1, index 0 is
  // counted as 1 and index 1 returns 2, the same position it has in [2, 0, 1].
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (m == primary) continue;
    if (m == current) return index;
    ++index;
  }
  return -1;
}

// A missing display, seat or pointer leaves the position at (0, 0). The scale is the window's, or
// 1 with no window.
std::pair<int, int> MainWindow::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  const int scale = window_ ? gtk_widget_get_scale_factor(window_) : 1;
  return {x * scale, y * scale};
}

void MainWindow::minimize() {
  if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}

void MainWindow::toggle_maximize() {
  if (!window_) return;
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) gtk_window_unmaximize(GTK_WINDOW(window_));
  else gtk_window_maximize(GTK_WINDOW(window_));
}

bool MainWindow::is_maximized() { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }

// The drag needs a left press that is still held. The recorded button, root coordinates and time
// tie the move to that press. button_down_ is cleared so that a second call fails until there is a
// new press.
bool MainWindow::start_dragging() {
  if (!window_ || !button_down_ || !last_press_) return false;
  const GdkEventButton& press = last_press_->button;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                             static_cast<gint>(press.y_root), press.time);
  button_down_ = false;
  return true;
}

}  // namespace qhost

namespace qhost {

void MainWindow::run_in_page(const std::string& webview_label, const std::string& script) {
  // The script runs only when the label matches the window's widget name, which the constructor
  // set from settings.label; otherwise the call is ignored.
  if (!web_view_ || webview_label != gtk_widget_get_name(window_)) return;
  // There is no cancellable and no callback, so the script's result and any error are discarded.
  webkit_web_view_evaluate_javascript(web_view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

bool MainWindow::decode_picture(std::span<const std::uint8_t> bytes, Picture& out, std::string& error) {
  return qhost::decode_picture(bytes, out, error);
}

// Editing names become WebKit editing commands on the view, and window names map to the window
// methods. Both "close_window" and "quit" only close this window, and unknown names do nothing.
void MainWindow::perform(const std::string& action) {
  if (!window_) return;
  static const std::pair<const char*, const char*> kEditing[] = {
      {"copy", WEBKIT_EDITING_COMMAND_COPY}, {"cut", WEBKIT_EDITING_COMMAND_CUT},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
      {"undo", WEBKIT_EDITING_COMMAND_UNDO}, {"redo", WEBKIT_EDITING_COMMAND_REDO}};
  for (const auto& [name, command] : kEditing)
    if (action == name) return webkit_web_view_execute_editing_command(web_view_, command);
  if (action == "minimize") return minimize();
  if (action == "maximize") return toggle_maximize();
  if (action == "fullscreen") {
    // Fullscreen toggles on the GdkWindow's state; without a GdkWindow, the window is always asked
    // to go fullscreen.
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(GTK_WINDOW(window_));
    else gtk_window_fullscreen(GTK_WINDOW(window_));
    return;
  }
  if (action == "close_window" || action == "quit") return close();
}

// A new menu is built on each call and attached to the view. The position is at, or else the
// pointer's position relative to the view's GdkWindow, and the menu opens at that point with its
// top-left corner there.
void MainWindow::popup_menu(std::vector<MenuEntry> entries, std::optional<std::pair<double, double>> at,
                            MenuActivated activated) {
  if (!window_) return;
  GtkWidget* menu = gtk_menu_new();
  fill_menu(GTK_MENU_SHELL(menu), entries, activated, [this](const std::string& a) { perform(a); }, nullptr);
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(web_view_), nullptr);
  // Gone once it is closed (after an item's activation has run).
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add([](gpointer m) -> gboolean {
                       gtk_widget_destroy(GTK_WIDGET(m));
                       return G_SOURCE_REMOVE;
                     }, shell);
                   }), nullptr);
  double x = 0, y = 0;
  if (at) {
    std::tie(x, y) = *at;
  } else if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(web_view_))) {
    GdkDisplay* display = gdk_window_get_display(gdk);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gdk_window_get_device_position_double(gdk, pointer, &x, &y, nullptr);
  }
  // Fractions are truncated, so (10.7, 20.2) opens the menu at (10, 20).
  GdkRectangle rect{static_cast<int>(x), static_cast<int>(y), 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(GTK_WIDGET(web_view_)), &rect,
                         GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

// Any previous bar and its accelerator group are removed first, so an empty entries list simply
// removes the window menu.
void MainWindow::set_window_menu(std::vector<MenuEntry> entries, MenuActivated activated) {
  if (!window_) return;
  if (menu_bar_) gtk_widget_destroy(menu_bar_);
  menu_bar_ = nullptr;
  if (menu_accels_) gtk_window_remove_accel_group(GTK_WINDOW(window_), menu_accels_.get());
  menu_accels_.reset();
  if (entries.empty()) return;
  // A new group is added to the window, so the bar's shortcuts work while the window has focus.
  menu_accels_.reset(gtk_accel_group_new());
  gtk_window_add_accel_group(GTK_WINDOW(window_), menu_accels_.get());
  menu_bar_ = gtk_menu_bar_new();
  fill_menu(GTK_MENU_SHELL(menu_bar_), entries, activated, [this](const std::string& a) { perform(a); },
            menu_accels_.get());
  // pack_start places the bar above the view, which the constructor packed with pack_end.
  gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
  gtk_widget_show_all(menu_bar_);
}

bool MainWindow::show_folder(const std::string& path, std::string& error) {
  g_autoptr(GError) failure = nullptr;
  // g_filename_to_uri fails for a relative path, and its error then becomes the message returned.
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &failure);
  // Launched here rather than through gtk_show_uri_on_window: given a window,
  // that finishes later and answers success even when no application opens
  // folders (no file manager), so the failure would never reach the page.
  if (uri) {
    GdkDisplay* display = window_ ? gtk_widget_get_display(window_) : gdk_display_get_default();
    // A launch context on the window's display, with the current time, lets the opened application
    // start on the same display.
    g_autoptr(GdkAppLaunchContext) context = display ? gdk_display_get_app_launch_context(display) : nullptr;
    if (context) gdk_app_launch_context_set_timestamp(context, GDK_CURRENT_TIME);
    if (g_app_info_launch_default_for_uri(uri, context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, &failure))
      return true;
  }
  // If no GError was set, a generic message is used instead.
  error = failure ? failure->message : "cannot open the folder";
  return false;
}

}  // namespace qhost
