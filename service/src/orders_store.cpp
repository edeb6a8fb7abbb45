/*
 * Reads and writes orders and their items with SQL. Orders come with their customer's name and
 * phone through an inner join and are turned into json by order_row. Items are read in a second
 * query and attached to their orders by attach_items, which keys them by order id. Item order
 * rests on the position column that store_items writes from each line's index, and insert_order
 * writes the header with its totals before the items under the new row id.
 */
#include "orders_store.h"

#include <cstdio>
#include <unordered_map>

namespace ledger {
namespace {

// Column order is fixed by the indexes 0 to 14 that order_row reads.
#define ORDER_COLUMNS                                                                                  \
  "o.id, o.order_no, o.customer_id, c.name, c.phone, o.status, o.payment_status, o.price_source, "    \
  "o.sold_at, o.notes, o.subtotal, o.freight_total, o.total_amount, o.created_at, o.updated_at "
// Column 1 is the order id, used only to route an item to its order; item_row reads the rest by
// index.
#define ITEM_COLUMNS                                                                                   \
  "i.id, i.order_id, i.product_id, i.product_code, i.product_name, i.category, i.sale_mode, "         \
  "i.vehicle_type, i.quantity, i.quantity_unit, i.unit_price, i.freight_amount, i.line_amount, "      \
  "i.stat_ton, i.weight_ton, i.volume_m3, i.bag_weight_kg, i.tare_weight_ton, i.gross_weight_ton, "   \
  "i.net_weight_ton "

json order_row(const Stmt& q) {
  return {{"id", q.i64(0)},
          {"order_no", q.text(1)},
          {"customer_id", q.i64(2)},
          {"customer_name", q.text(3)},
          {"customer_phone", q.text(4)},
          {"status", q.text(5)},
          {"payment_status", q.text(6)},
          {"price_source", q.text(7)},
          {"sold_at", q.text(8)},
          {"notes", q.text(9)},
          {"subtotal", micro_json(q.i64(10))},
          {"freight_total", micro_json(q.i64(11))},
          {"total_amount", micro_json(q.i64(12))},
          {"created_at", q.text(13)},
          {"updated_at", q.text(14)}};
}

json item_row(const Stmt& q) {
  return {{"id", q.i64(0)},
          {"product_id", q.i64(2)},
          {"product_code", q.text(3)},
          {"product_name", q.text(4)},
          {"category", q.text(5)},
          {"sale_mode", q.text(6)},
          {"vehicle_type", q.null(7) ? json() : json(q.text(7))},
          {"quantity", micro_json(q.i64(8))},
          {"quantity_unit", q.text(9)},
          {"unit_price", micro_json(q.i64(10))},
          {"freight_amount", micro_json(q.i64(11))},
          {"line_amount", micro_json(q.i64(12))},
          {"stat_ton", micro_json(q.i64(13))},
          {"weight_ton", micro_json(q.opt_i64(14))},
          {"volume_m3", micro_json(q.opt_i64(15))},
          {"bag_weight_kg", q.null(16) ? json() : json(q.i64(16))},
          {"tare_weight_ton", micro_json(q.opt_i64(17))},
          {"gross_weight_ton", micro_json(q.opt_i64(18))},
          {"net_weight_ton", micro_json(q.opt_i64(19))}};
}

// Attaches items to orders that are already in `orders`, keyed by id.
void attach_items(Stmt& q, json& orders) {
  // Every order gets an items array first, so one without items still carries an empty list. The
  // map holds pointers into orders, which stay valid because the array is not resized while items
  // are added.
  std::unordered_map<std::int64_t, json*> by_id;
  for (auto& o : orders) {
    o["items"] = json::array();
    by_id[o["id"].get<std::int64_t>()] = &o;
  }
  while (q.step()) {
    // Items of orders not in the map are skipped, so the item query may cover more orders than
    // were loaded.
    auto it = by_id.find(q.i64(1));
    if (it != by_id.end()) (*it->second)["items"].push_back(item_row(q));
  }
}

}  // namespace

std::optional<Product> find_product(Connection& c, std::int64_t id) {
  Stmt q = c.query("SELECT id, code, name, category FROM products WHERE id = ?", id);
  if (!q.step()) return std::nullopt;
  return Product{q.i64(0), q.text(1), q.text(2), q.text(3)};
}

std::string next_order_no(Connection& c, const std::string& sold_at) {
  // The date digits are taken from sold_at at fixed offsets, so it must begin YYYY-MM-DD. SO,
  // eight digits and the dash make 11 characters, so the sequence starts at character 12 in
  // SQLite's 1-based substr.
  std::string prefix = "SO" + sold_at.substr(0, 4) + sold_at.substr(5, 2) + sold_at.substr(8, 2) + "-";
  std::int64_t last = 0;
  {
    // GLOB requires a digit right after the prefix, and the numeric MAX keeps numbers past 9999 in
    // order. With no match MAX gives NULL and numbering starts at 1.
    Stmt q = c.query("SELECT MAX(CAST(substr(order_no, 12) AS INTEGER)) FROM orders WHERE order_no GLOB ?",
                     prefix + "[0-9]*");
    if (q.step() && !q.null(0)) last = q.i64(0);
  }
  char buf[32];
  // Zero-padded to four digits: after 41 comes 0042; beyond 9999 the number simply grows longer.
  std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(last + 1));
  return prefix + buf;
}

void store_items(Connection& c, std::int64_t order_id, const std::vector<Line>& lines) {
  // Replacing means deleting every existing item first; position is the line's 0-based index,
  // which every item read orders by.
  c.exec("DELETE FROM order_items WHERE order_id = ?", order_id);
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    c.prepare(
         "INSERT INTO order_items(order_id, position, product_id, product_code, product_name, category, "
         "sale_mode, vehicle_type, quantity, quantity_unit, unit_price, freight_amount, goods_amount, line_amount, "
         "stat_ton, weight_ton, volume_m3, bag_weight_kg, tare_weight_ton, gross_weight_ton, net_weight_ton) "
         "VALUES (:order_id, :position, :product_id, :product_code, :product_name, :category, :sale_mode, "
         ":vehicle_type, :quantity, :quantity_unit, :unit_price, :freight_amount, :goods_amount, :line_amount, "
         ":stat_ton, :weight_ton, :volume_m3, :bag_weight_kg, :tare_weight_ton, :gross_weight_ton, "
         ":net_weight_ton)")
        .bind(":order_id", order_id)
        .bind(":position", static_cast<std::int64_t>(i))
        .bind(":product_id", l.product_id)
        .bind(":product_code", l.product_code)
        .bind(":product_name", l.product_name)
        .bind(":category", l.category)
        .bind(":sale_mode", l.sale_mode)
        .bind(":vehicle_type", l.vehicle_type)
        .bind(":quantity", l.quantity)
        .bind(":quantity_unit", l.quantity_unit)
        .bind(":unit_price", l.unit_price)
        .bind(":freight_amount", l.freight_amount)
        .bind(":goods_amount", l.goods_amount)
        .bind(":line_amount", l.line_amount)
        .bind(":stat_ton", l.stat_ton)
        .bind(":weight_ton", l.weight_ton)
        .bind(":volume_m3", l.volume_m3)
        .bind(":bag_weight_kg", l.bag_weight_kg)
        .bind(":tare_weight_ton", l.tare_weight_ton)
        .bind(":gross_weight_ton", l.gross_weight_ton)
        .bind(":net_weight_ton", l.net_weight_ton)
        .run();
  }
}

std::int64_t insert_order(Connection& c, const OrderHeader& h, const std::vector<Line>& lines,
                          const std::string& now) {
  // Totals are computed first, so a line set whose total leaves its bound is refused before any
  // row is written.
  Totals t = order_totals(lines);
  c.prepare(
       "INSERT INTO orders(order_no, customer_id, status, payment_status, price_source, sold_at, notes, subtotal, "
       "freight_total, total_amount, created_at, updated_at) VALUES (:order_no, :customer_id, :status, "
       ":payment_status, :price_source, :sold_at, :notes, :subtotal, :freight_total, :total_amount, :now, :now)")
      .bind(":order_no", h.order_no)
      .bind(":customer_id", h.customer_id)
      .bind(":status", h.status)
      .bind(":payment_status", h.payment_status)
      .bind(":price_source", h.price_source)
      .bind(":sold_at", h.sold_at)
      .bind(":notes", h.notes)
      .bind(":subtotal", t.subtotal)
      .bind(":freight_total", t.freight_total)
      .bind(":total_amount", t.total_amount)
      .bind(":now", now)
      .run();
  // The new order's id links its items; it is read before store_items inserts item rows, which
  // would change the last insert id.
  std::int64_t id = c.last_insert_id();
  store_items(c, id, lines);
  return id;
}

json load_order(Connection& c, std::int64_t id) {
  json orders = json::array();
  {
    Stmt q = c.query("SELECT " ORDER_COLUMNS "FROM orders o JOIN customers c ON c.id = o.customer_id WHERE o.id = ?",
                     id);
    // No row means no such order, and the caller gets null.
    if (!q.step()) return json();
    orders.push_back(order_row(q));
  }
  Stmt items = c.query("SELECT " ITEM_COLUMNS "FROM order_items i WHERE i.order_id = ? ORDER BY i.position", id);
  attach_items(items, orders);
  return orders[0];
}

json all_orders(Connection& c) {
  json orders = json::array();
  {
    // Orders come oldest sale first; the item query sorts by order and position so each order's
    // list ends up in stored order.
    Stmt q = c.query("SELECT " ORDER_COLUMNS
                     "FROM orders o JOIN customers c ON c.id = o.customer_id ORDER BY o.sold_at, o.id");
    while (q.step()) orders.push_back(order_row(q));
  }
  Stmt items = c.query("SELECT " ITEM_COLUMNS "FROM order_items i ORDER BY i.order_id, i.position");
  attach_items(items, orders);
  return orders;
}

}  // namespace ledger
