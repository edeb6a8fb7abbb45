// Orders and their items as the answers carry them, written as JSON text
// straight from the rows: no document of a page or of the whole ledger.
#pragma once

#include <cstdint>
#include <string>

#include "db.h"
#include "json_text.h"

namespace ledger {

// The columns an order record is read from (orders o, customers c), and
// those of an item record (order_items i), in the order the writers take them.
#define ORDER_RECORD_COLUMNS                                                                          \
  "o.id, o.order_no, o.customer_id, c.name, c.phone, o.status, o.payment_status, o.price_source, "    \
  "o.sold_at, o.notes, o.subtotal, o.freight_total, o.total_amount, o.created_at, o.updated_at"
#define ITEM_RECORD_COLUMNS                                                                           \
  "i.id, i.product_id, i.product_code, i.product_name, i.category, i.sale_mode, i.vehicle_type, "     \
  "i.quantity, i.quantity_unit, i.unit_price, i.freight_amount, i.line_amount, i.stat_ton, "          \
  "i.weight_ton, i.volume_m3, i.bag_weight_kg, i.tare_weight_ton, i.gross_weight_ton, i.net_weight_ton"
constexpr int kOrderRecordColumns = 15;

// Writes the orders of `q`, whose rows are ORDER_RECORD_COLUMNS followed,
// when `with_items`, by ITEM_RECORD_COLUMNS of a LEFT JOIN (one row per item,
// an order's rows together, in item order) as a JSON array.
void write_order_records(JsonText& w, Stmt& q, bool with_items);

// {"data": [...]}: one page of the order list, newest sale first; an empty
// status lists every order but the voided ones.
std::string order_list_text(Connection& c, const std::string& status, std::int64_t limit, std::int64_t offset,
                            bool with_items);

}  // namespace ledger
