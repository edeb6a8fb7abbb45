// Orders: storage, listing and the order endpoints.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db.h"
#include "http_api.h"
#include "order_lines.h"
#include "services.h"

namespace ledger {

struct OrderHeader {
  std::string order_no;
  std::int64_t customer_id = 0;
  std::string status = "confirmed";
  std::string payment_status = "paid";
  std::string price_source = "manual";
  std::string sold_at;
  std::string notes;
};

bool known_status(std::string_view s);
bool known_payment_status(std::string_view s);

std::optional<Product> find_product(Connection& c, std::int64_t id);
std::string next_order_no(Connection& c, const std::string& sold_at);
std::int64_t insert_order(Connection& c, const OrderHeader& h, const std::vector<Line>& lines,
                          const std::string& now);
void store_items(Connection& c, std::int64_t order_id, const std::vector<Line>& lines);

// One order with its items; null when unknown.
json load_order(Connection& c, std::int64_t id);

// Every order of any status with items, oldest sale first (the bundle).
json all_orders(Connection& c);

void register_order_routes(Router& r, Services& s);

}  // namespace ledger
