// The order endpoints: list, read, create, edit and change status.
#pragma once

#include <string_view>

#include "http_api.h"
#include "services.h"

namespace ledger {

bool known_status(std::string_view s);
bool known_payment_status(std::string_view s);

void register_order_routes(Router& r, Services& s);

}  // namespace ledger
