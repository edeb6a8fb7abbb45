// One order line: the checks on what the client sends and every figure the
// service derives from it (units, tons, amounts).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "decimal.h"

namespace ledger {

using nlohmann::json;

struct Product {
  std::int64_t id = 0;
  std::string code, name, category;
};

struct SaleMode {
  const char* code;
  const char* category;
  const char* unit;
  bool weighed;
  bool vehicle;
};

const SaleMode* find_sale_mode(std::string_view category, std::string_view code);
bool known_category(std::string_view category);

struct Line {
  std::int64_t product_id = 0;
  std::string product_code, product_name, category, sale_mode;
  std::optional<std::string> vehicle_type;
  Micro quantity = 0;
  std::string quantity_unit;
  Micro unit_price = 0, freight_amount = 0;
  Micro goods_amount = 0, line_amount = 0, stat_ton = 0;
  std::optional<Micro> weight_ton, volume_m3, tare_weight_ton, gross_weight_ton, net_weight_ton;
  std::optional<std::int64_t> bag_weight_kg;
};

using ProductLookup = std::function<std::optional<Product>(std::int64_t id)>;

// Reads one line of a create, edit or restore body; `number` is 1-based and
// names the line in refusals (ApiError).
Line read_line(const json& item, size_t number, const ProductLookup& lookup);

// Fills the derived figures from the product, mode, quantity, price,
// freight, vehicle and weights already set; false when the amounts leave
// their bounds (bounds.h).
bool derive_line(Line& line);

struct Totals {
  Micro subtotal = 0, freight_total = 0, total_amount = 0;
};
// Refuses (ApiError) an order whose total leaves its bound.
Totals order_totals(const std::vector<Line>& lines);

}  // namespace ledger
