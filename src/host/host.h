#pragma once
// Our desktop host: one frameless GTK window with a WebKit view, pages served
// from a callback, and page-to-native calls. Everything GTK/WebKit specific
// stays behind this header, and the host knows nothing of the program beyond
// what HostSettings hands it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qhost {

// The bridge's protocol: the page side reads these from the injected
// internals object, so this is their one source.
inline constexpr char kPageScheme[] = "quillory";
inline constexpr char kPageOrigin[] = "quillory://localhost";
inline constexpr char kIpcScheme[] = "ipc";
inline constexpr char kIpcBase[] = "ipc://localhost/";
inline constexpr char kInvokeKeyHeader[] = "Quillory-Invoke-Key";
inline constexpr char kStatusHeader[] = "Quillory-Ipc-Status";
// A call whose body is larger than kCallPartBytes comes in parts, each
// marked with this header (see call_parts.h); a part that is not the last is
// answered with the status kCallPartStatus.
inline constexpr char kCallPartHeader[] = "Quillory-Call-Part";
inline constexpr char kCallPartStatus[] = "part";
inline constexpr std::size_t kCallPartBytes = 1 << 20;
// A call whose body is this type carries its large values beside its JSON
// arguments (a byte array as its bytes, a long value packed); the program's
// commands read it as the same arguments (see call_frame.h in src/lib).
inline constexpr char kCallFrameType[] = "application/vnd.quillory.call-frame";
// An element with this attribute moves the window: a left press asks
// start_dragging, a double click internal_toggle_maximize; the value "false"
// exempts an element and what it holds (buttons of a title bar).
inline constexpr char kDragRegionAttribute[] = "data-quillory-drag-region";
// The event that tells the page where a download went (or why it failed).
inline constexpr char kDownloadEvent[] = "quillory:download";

struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Task = std::function<void()>;

// The body of a call. The endpoint hands it over unread: reading a large body
// takes long, so read() belongs on a worker thread.
class CallBody {
 public:
  CallBody() = default;
  CallBody(std::string text) : text_(std::move(text)) {}  // already in memory
  CallBody(const char* text) : text_(text) {}
  explicit CallBody(std::function<std::string()> reader) : reader_(std::move(reader)) {}
  bool in_memory() const { return !reader_; }
  // The whole body; the first call reads it (blocking).
  const std::string& read() {
    if (reader_) text_ = std::exchange(reader_, nullptr)();
    return text_;
  }
  std::string take() {
    read();
    return std::move(text_);
  }

 private:
  std::string text_;
  std::function<std::string()> reader_;
};

// One call of the page, as it arrived.
struct Call {
  std::string command;     // decoded from the endpoint path
  std::string origin;      // the request's Origin header (set by the engine, not the page)
  std::string invoke_key;  // empty when the header is missing
  CallBody body;           // the raw body, unread
  bool json_payload = true;  // false when the body was sent as raw bytes
  std::string window_label = "main";   // the window whose web view sent it
  std::string webview_label = "main";
  bool framed = false;  // the body is a call frame (kCallFrameType)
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

// A decoded picture: RGBA rows, top to bottom.
struct Picture {
  std::vector<std::uint8_t> rgba;
  int width = 0, height = 0;
};

// One entry of a menu the host shows; the page's own menu model lives above.
struct MenuEntry {
  enum class Kind { item, check, submenu, separator, predefined };
  Kind kind = Kind::item;
  std::uint64_t token = 0;  // reported when the entry is activated
  std::string text;         // with "_" before a mnemonic letter
  bool enabled = true, checked = false;
  std::string accelerator;  // GTK's form ("<Primary><Shift>s"), or empty
  std::optional<Picture> icon;
  // For predefined entries: "copy", "cut", "paste", "select_all", "undo",
  // "redo", "minimize", "maximize", "fullscreen", "close_window", "quit".
  std::string predefined;
  std::vector<MenuEntry> children;  // of a submenu
};
using MenuActivated = std::function<void(std::uint64_t token)>;

// Services of the host beyond the window, for the built-in function groups.
// Main thread only.
class HostServices {
 public:
  virtual ~HostServices() = default;
  // Runs a script in the top frame of the page of that web view (events for the page).
  virtual void run_in_page(const std::string& webview_label, const std::string& script) = 0;
  // PNG, JPEG, ICO, ... into RGBA; false with the decoder's message.
  virtual bool decode_picture(std::span<const std::uint8_t> bytes, Picture& out, std::string& error) = 0;
  // Shows a menu at the pointer, or at a point of the window (logical pixels).
  virtual void popup_menu(std::vector<MenuEntry> entries, std::optional<std::pair<double, double>> at,
                          MenuActivated activated) = 0;
  // The window's menu bar; no entries removes it.
  virtual void set_window_menu(std::vector<MenuEntry> entries, MenuActivated activated) = 0;
  // Opens a folder in the desktop's file manager; false with the reason.
  virtual bool show_folder(const std::string& path, std::string& error) = 0;
};

struct CallEnv {
  const std::string& invoke_key;
  WindowControl* window;  // null if the window is gone
  // Runs work on the host's worker pool (the asynchronous task run-time).
  std::function<void(Task)> spawn;
  std::string toolkit_version;  // the host layer's engine version
  // Runs work back on the main thread.
  std::function<void(Task)> on_main;
  HostServices* services = nullptr;  // null where there is no host (tests)
};

// Admits and answers every call; runs on the main thread and must not block.
using CallHandler = std::function<void(const CallEnv&, Call, ResponderPtr)>;

// The answer to one page request.
struct PageAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::string body;
};
// Answers a request for a URL of kPageOrigin; runs on a worker thread.
using PageServer = std::function<PageAnswer(const std::string& url)>;

struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";  // below kPageOrigin
  std::string title;
  int width = 800, height = 600;
  std::optional<int> min_width, min_height;
  bool create = true, visible = true, focus = true, decorations = true, resizable = true;
};

struct IconImage {
  std::span<const std::uint8_t> rgba;  // rows top to bottom; must outlive the app
  int width = 0, height = 0;
};

// One download of the page, once it has ended.
struct DownloadOutcome {
  std::string url;             // what the page downloaded (a blob: URL, say)
  std::string suggested_name;  // the name the page gave it
  std::string partial_path;    // where its bytes were written; empty if nowhere
  bool ok = false;
  std::string error;           // the engine's reason when it failed
};

// What becomes of the page's downloads; both run on the main thread.
struct DownloadHandler {
  // The file the bytes go to while they arrive; empty refuses the download.
  std::function<std::string(const std::string& suggested_name)> destination;
  std::function<void(const DownloadOutcome&, HostServices*)> finished;
};

struct HostSettings {
  std::string identifier;  // names the web view's data folders
  std::vector<WindowSettings> windows;
  IconImage icon;
  PageServer serve_page;
  CallHandler handle_call;
  DownloadHandler downloads;
};

class App {
 public:
  virtual ~App() = default;
  // Runs the event loop on the main thread; returns the exit code.
  virtual int run() = 0;
};

class Builder {
 public:
  explicit Builder(std::string invoke_key) : invoke_key_(std::move(invoke_key)) {}
  const std::string& invoke_key() const { return invoke_key_; }
  // Creates the event loop and the web engine; throws HostError.
  std::unique_ptr<App> build(HostSettings settings);

 private:
  std::string invoke_key_;
};

// The first step of the program: a quit message (SIGTERM, SIGINT) from now on
// ends it with 0, and WebKit's remote inspector stays closed in the shipped
// program.
void prepare_process();

}  // namespace qhost
