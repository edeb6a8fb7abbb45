// The update host: the client manifest and an optional remote client.
#pragma once

#include "http_api.h"
#include "services.h"

namespace ledger {

void register_client_routes(Router& r, Services& s);

}  // namespace ledger
