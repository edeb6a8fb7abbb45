// A five-year shop's ledger as the backup workbook reader hands it to the
// Excel restore: 500 customers, three lines an order of every sale mode,
// sale times spread evenly up to now (so today and this month have sales),
// some orders voided, some unpaid. The same count always gives the same data.
#pragma once

#include <nlohmann/json.hpp>

namespace bench {

// The restore payload of `orders` orders: {customers, orders}.
nlohmann::json shop_ledger(int orders, int customers = 500);

}  // namespace bench
