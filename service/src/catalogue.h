// Products, their product specs and the brick price ranges.
#pragma once

#include "db.h"
#include "decimal.h"
#include "http_api.h"
#include "services.h"

namespace ledger {

json read_products(Connection& c);
json read_product_specs(Connection& c);
json read_brick_specs(Connection& c);

// Checks brick price rows (as sent by the ranges screen or a restore) and
// returns them normalised; throws ApiError.
struct BrickRow {
  std::string product_code;
  std::int64_t min_quantity = 1;
  std::optional<std::int64_t> max_quantity;
  Micro unit_price = 0;
  bool active = true;
};
std::vector<BrickRow> validate_brick_rows(const json& rows);
void store_brick_rows(Connection& c, const std::vector<BrickRow>& rows);

void register_catalogue_routes(Router& r, Services& s);

}  // namespace ledger
