// The event stream route: "data-change" frames from the event hub.
#pragma once

#include "http_api.h"
#include "services.h"

namespace ledger {

void register_event_routes(Router& r, Services& s);

}  // namespace ledger
