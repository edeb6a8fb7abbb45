#pragma once
// The engine's downloads, handed to the settings' download handler.
#include <webkit2/webkit2.h>

#include <functional>

#include "host.h"

namespace qhost {

// handler and services must outlive the context.
void handle_downloads(WebKitWebContext* context, const DownloadHandler* handler,
                      const std::function<HostServices*()>* services);

}  // namespace qhost
