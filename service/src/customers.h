// Customers, with their sales totals.
#pragma once

#include "http_api.h"
#include "services.h"

namespace ledger {

json customer_json(Connection& c, std::int64_t id);  // null when unknown
json all_customers(Connection& c);                    // oldest first
void register_customer_routes(Router& r, Services& s);

}  // namespace ledger
