// The backup bundle, the exports and the two restores.
#pragma once

#include "http_api.h"
#include "services.h"

namespace ledger {

void register_backup_routes(Router& r, Services& s);

}  // namespace ledger
