#pragma once
// The endpoint of the page's calls on kIpcScheme: turns each request into a
// Call for the settings' handler and its answer into the response.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "call_parts.h"
#include "host.h"

namespace qhost {

class IpcEndpoint {
 public:
  // window answers the window control of the calling view, or null.
  IpcEndpoint(std::string invoke_key, CallHandler handler, std::function<WindowControl*()> window,
              std::function<HostServices*()> services);
  IpcEndpoint(const IpcEndpoint&) = delete;
  IpcEndpoint& operator=(const IpcEndpoint&) = delete;

  // The endpoint must outlive the web context.
  void register_scheme(WebKitWebContext* context);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  // Keeps a part of a large call; the last part hands the whole call on.
  void take_part(WebKitURISchemeRequest* request, const std::string& header, Call call);
  void hand_on(WebKitURISchemeRequest* request, Call call);

  std::string invoke_key_;
  CallHandler handler_;
  std::function<WindowControl*()> window_;
  std::function<HostServices*()> services_;
  std::string toolkit_version_;
  CallParts parts_;
};

}  // namespace qhost
