#pragma once
// Our desktop host: one frameless GTK window with a WebKit view, the embedded
// client served from memory, and page-to-native calls. Everything GTK/WebKit
// specific stays behind this header.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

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

// Window functions the page may call. Main thread only.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void close() = 0;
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
