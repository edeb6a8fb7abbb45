// The dashboard figures and the price suggestion.
#pragma once

#include "http_api.h"
#include "services.h"

namespace ledger {

void register_insight_routes(Router& r, Services& s);

}  // namespace ledger
