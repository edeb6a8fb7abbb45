#pragma once
// Serves the program's own pages on kPageScheme from the settings' callback.
#include <webkit2/webkit2.h>

#include "host.h"

namespace qhost {

// server must outlive the web context.
void register_page_scheme(WebKitWebContext* context, const PageServer* server);

}  // namespace qhost
