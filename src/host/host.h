#pragma once
// Our desktop host: one frameless GTK window with a WebKit view, the embedded
// client served from memory, and page-to-native calls. Everything GTK/WebKit
// specific stays behind this header.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config/app_context.h"

namespace qhost {

// Scheme and origin of the program's own pages, and of the call endpoint.
inline constexpr char kPageScheme[] = "quillory";
inline constexpr char kPageOrigin[] = "quillory://localhost";
inline constexpr char kIpcScheme[] = "ipc";
inline constexpr char kIpcBase[] = "ipc://localhost/";
// Header names of the call transport (page side: client/src/host/core.js).
inline constexpr char kInvokeKeyHeader[] = "Quillory-Invoke-Key";
inline constexpr char kStatusHeader[] = "Quillory-Ipc-Status";

struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One call of the page, as it arrived.
struct Call {
  std::string command;     // decoded from the endpoint path
  std::string origin;      // the request's Origin header (set by the engine, not the page)
  std::string invoke_key;  // empty when the header is missing
  std::string body;        // the raw body
  bool json_payload = true;  // false when the body was sent as raw bytes
  std::string window_label = "main";   // the window whose web view sent it
  std::string webview_label = "main";
};

// Answers one call exactly once, from any thread; the answer is delivered on
// the main thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json_value) = 0;
  virtual void reject(std::string json_value) = 0;
};
using ResponderPtr = std::shared_ptr<Responder>;

struct Monitor {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;  // physical pixels
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;
  double scale_factor = 1;
};

// A snapshot of the window; positions and sizes in physical pixels.
struct WindowState {
  std::string title;
  int inner_x = 0, inner_y = 0, inner_width = 0, inner_height = 0;
  int outer_x = 0, outer_y = 0, outer_width = 0, outer_height = 0;
  double scale_factor = 1;
  bool maximized = false, minimized = false, fullscreen = false, focused = false, visible = false;
  bool decorated = false, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool enabled = true, always_on_top = false, dark_theme = false;
};

// Window functions the page may call. Main thread only.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual WindowState state() = 0;
  virtual std::vector<Monitor> monitors() = 0;  // the primary monitor first
  virtual int current_monitor() = 0;            // index into monitors(), -1 if none
  virtual std::pair<int, int> cursor_position() = 0;
  virtual void close() = 0;  // closes after answers already sent are delivered
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() = 0;
  // False when no mouse button is held over the page (a drag would get stuck).
  virtual bool start_dragging() = 0;
};

struct CallEnv {
  const std::string& invoke_key;
  const quillory::AppContext& app;
  WindowControl* window;  // null if the window is gone
  // Runs work on the host's worker pool (the asynchronous task run-time).
  std::function<void(std::function<void()>)> spawn;
  std::string toolkit_version;  // the host layer's engine version
};

// Admits and answers every call; runs on the main thread and must not block.
using CallHandler = std::function<void(const CallEnv&, Call, ResponderPtr)>;

class App {
 public:
  virtual ~App() = default;
  // Runs the event loop on the main thread; returns the exit code.
  virtual int run() = 0;
};

class Builder {
 public:
  Builder();  // draws the per-run invoke key
  const std::string& invoke_key() const { return invoke_key_; }
  void set_call_handler(CallHandler handler) { handler_ = std::move(handler); }
  // Creates the event loop and registers the function groups; throws HostError.
  std::unique_ptr<App> build(quillory::AppContext context);

 private:
  std::string invoke_key_;
  CallHandler handler_;
};

// Keeps WebKit's remote inspector closed in the shipped program.
void close_inspector_doors();

}  // namespace qhost
