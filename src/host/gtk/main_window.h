#pragma once
// The program's window: a GTK window holding the web view, with the window
// functions the page may call and the press tracking that dragging needs.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "gobject_ptr.h"
#include "host.h"

namespace qhost {

class MainWindow final : public WindowControl, public HostServices {
 public:
  // Creates and shows the window on its start page; throws HostError.
  // on_destroyed runs once the window is gone.
  MainWindow(WebKitWebContext* context, const WindowSettings& settings, const IconImage& icon,
             const std::string& bridge_script, std::function<void()> on_destroyed);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow() override;

  WebKitWebView* web_view() const { return web_view_; }
  bool alive() const { return window_ != nullptr; }
  // Destroys the window now (the quit message).
  void destroy();

  WindowState state() override;
  std::vector<Monitor> monitors() override;
  int current_monitor() override;
  std::pair<int, int> cursor_position() override;
  void close() override;
  void minimize() override;
  void toggle_maximize() override;
  bool is_maximized() override;
  bool start_dragging() override;

  void run_in_page(const std::string& webview_label, const std::string& script) override;
  bool decode_picture(std::span<const std::uint8_t> bytes, Picture& out, std::string& error) override;
  void popup_menu(std::vector<MenuEntry> entries, std::optional<std::pair<double, double>> at,
                  MenuActivated activated) override;
  void set_window_menu(std::vector<MenuEntry> entries, MenuActivated activated) override;
  bool show_folder(const std::string& path, std::string& error) override;

 private:
  void perform(const std::string& action);

  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);

  GtkWidget* window_ = nullptr;       // owned by GTK as a toplevel
  GtkWidget* box_ = nullptr;          // the menu bar (if any) above the web view
  GtkWidget* menu_bar_ = nullptr;
  GObjectPtr<GtkAccelGroup> menu_accels_;
  WebKitWebView* web_view_ = nullptr;  // owned by the window
  std::function<void()> on_destroyed_;
  GdkEventPtr last_press_;
  bool button_down_ = false;
};

}  // namespace qhost
