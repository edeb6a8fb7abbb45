#include "orders.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>

#include "aggregates.h"
#include "api_error.h"
#include "bounds.h"
#include "clock.h"
#include "json_input.h"
#include "oplog.h"

namespace ledger {
namespace {

#define ORDER_COLUMNS                                                                                  \
  "o.id, o.order_no, o.customer_id, c.name, c.phone, o.status, o.payment_status, o.price_source, "    \
  "o.sold_at, o.notes, o.subtotal, o.freight_total, o.total_amount, o.created_at, o.updated_at "
#define ITEM_COLUMNS                                                                                   \
  "i.id, i.order_id, i.product_id, i.product_code, i.product_name, i.category, i.sale_mode, "         \
  "i.vehicle_type, i.quantity, i.quantity_unit, i.unit_price, i.freight_amount, i.line_amount, "      \
  "i.stat_ton, i.weight_ton, i.volume_m3, i.bag_weight_kg, i.tare_weight_ton, i.gross_weight_ton, "   \
  "i.net_weight_ton "

const std::vector<const char*> kOrderFields = {"customer_id", "sold_at",   "notes",        "payment_status",
                                               "status",      "subtotal",  "freight_total", "total_amount"};
const std::vector<const char*> kItemFields = {"product_id",      "product_name",    "sale_mode",     "vehicle_type",
                                              "quantity",        "unit_price",      "freight_amount", "line_amount",
                                              "tare_weight_ton", "gross_weight_ton", "stat_ton"};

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

std::optional<Micro> opt_micro(const Stmt& q, int col) {
  if (q.null(col)) return std::nullopt;
  return q.i64(col);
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
          {"weight_ton", micro_json(opt_micro(q, 14))},
          {"volume_m3", micro_json(opt_micro(q, 15))},
          {"bag_weight_kg", q.null(16) ? json() : json(q.i64(16))},
          {"tare_weight_ton", micro_json(opt_micro(q, 17))},
          {"gross_weight_ton", micro_json(opt_micro(q, 18))},
          {"net_weight_ton", micro_json(opt_micro(q, 19))}};
}

// Attaches items to orders that are already in `orders`, keyed by id.
void attach_items(Stmt& q, json& orders) {
  std::unordered_map<std::int64_t, json*> by_id;
  for (auto& o : orders) {
    o["items"] = json::array();
    by_id[o["id"].get<std::int64_t>()] = &o;
  }
  while (q.step()) {
    auto it = by_id.find(q.i64(1));
    if (it != by_id.end()) (*it->second)["items"].push_back(item_row(q));
  }
}

struct OrderBody {
  std::optional<std::int64_t> customer_id;
  std::optional<std::string> sold_at;
  std::optional<std::string> notes;
  bool notes_given = false;  // a null note clears it, an absent one keeps it
  std::optional<std::string> status;
  std::optional<std::string> payment_status;
  std::optional<std::string> price_source;
  const json* items = nullptr;
};

OrderBody read_order_body(const json& b) {
  OrderBody o;
  if (const json* v = field(b, "customer_id")) {
    o.customer_id = id_value(*v);
    if (!o.customer_id) throw invalid("客户编号无效");
  }
  if (auto s = opt_text_field(b, "sold_at", "成交时间")) {
    o.sold_at = normalise_sold_at(*s);
    if (!o.sold_at) throw invalid("成交时间格式无效，应为 YYYY-MM-DDTHH:MM");
  }
  o.notes = opt_text_field(b, "notes", "备注");
  if (o.notes) limit_chars(*o.notes, kMaxNoteChars, "备注");
  o.notes_given = b.contains("notes");
  o.status = opt_text_field(b, "status", "订单状态");
  if (o.status && !known_status(*o.status)) throw invalid("订单状态无效");
  o.payment_status = opt_text_field(b, "payment_status", "付款状态");
  if (o.payment_status && !known_payment_status(*o.payment_status)) throw invalid("付款状态无效");
  o.price_source = opt_text_field(b, "price_source", "价格来源");
  if (o.price_source && *o.price_source != "recommendation" && *o.price_source != "manual")
    throw invalid("价格来源无效");
  if (const json* v = field(b, "items")) {
    if (!v->is_array()) throw invalid("商品明细必须是列表");
    o.items = v;
  }
  return o;
}

std::vector<Line> read_lines(Connection& c, const json& items) {
  if (items.empty()) throw invalid("订单至少需要一条商品明细");
  if (items.size() > kMaxOrderLines) throw invalid("一个订单最多 500 条商品明细");
  std::vector<Line> lines;
  ProductLookup lookup = [&c](std::int64_t id) { return find_product(c, id); };
  for (size_t i = 0; i < items.size(); ++i) lines.push_back(read_line(items[i], i + 1, lookup));
  return lines;
}

void require_customer(Connection& c, std::int64_t id) {
  Stmt q = c.query("SELECT 1 FROM customers WHERE id = ?", id);
  if (!q.step()) throw invalid("客户不存在");
}

std::string status_action(const std::string& before, const std::string& after) {
  if (after == "cancelled") return "voided";
  if (before == "cancelled" && after == "confirmed") return "restored";
  return "status_changed";
}

}  // namespace

bool known_status(std::string_view s) {
  return s == "draft" || s == "confirmed" || s == "completed" || s == "cancelled";
}
bool known_payment_status(std::string_view s) { return s == "paid" || s == "unpaid"; }

std::optional<Product> find_product(Connection& c, std::int64_t id) {
  Stmt q = c.query("SELECT id, code, name, category FROM products WHERE id = ?", id);
  if (!q.step()) return std::nullopt;
  return Product{q.i64(0), q.text(1), q.text(2), q.text(3)};
}

std::string next_order_no(Connection& c, const std::string& sold_at) {
  std::string prefix = "SO" + sold_at.substr(0, 4) + sold_at.substr(5, 2) + sold_at.substr(8, 2) + "-";
  std::int64_t last = 0;
  {
    Stmt q = c.query("SELECT MAX(CAST(substr(order_no, 12) AS INTEGER)) FROM orders WHERE order_no GLOB ?",
                     prefix + "[0-9]*");
    if (q.step() && !q.null(0)) last = q.i64(0);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(last + 1));
  return prefix + buf;
}

void store_items(Connection& c, std::int64_t order_id, const std::vector<Line>& lines) {
  c.exec("DELETE FROM order_items WHERE order_id = ?", order_id);
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    c.exec(
        "INSERT INTO order_items(order_id, position, product_id, product_code, product_name, category, sale_mode, "
        "vehicle_type, quantity, quantity_unit, unit_price, freight_amount, goods_amount, line_amount, stat_ton, "
        "weight_ton, volume_m3, bag_weight_kg, tare_weight_ton, gross_weight_ton, net_weight_ton) VALUES (?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        order_id, static_cast<std::int64_t>(i), l.product_id, l.product_code, l.product_name, l.category,
        l.sale_mode, l.vehicle_type, l.quantity, l.quantity_unit, l.unit_price, l.freight_amount, l.goods_amount,
        l.line_amount, l.stat_ton, l.weight_ton, l.volume_m3, l.bag_weight_kg, l.tare_weight_ton,
        l.gross_weight_ton, l.net_weight_ton);
  }
}

std::int64_t insert_order(Connection& c, const OrderHeader& h, const std::vector<Line>& lines,
                          const std::string& now) {
  Totals t = order_totals(lines);
  c.exec(
      "INSERT INTO orders(order_no, customer_id, status, payment_status, price_source, sold_at, notes, subtotal, "
      "freight_total, total_amount, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      h.order_no, h.customer_id, h.status, h.payment_status, h.price_source, h.sold_at, h.notes, t.subtotal,
      t.freight_total, t.total_amount, now, now);
  std::int64_t id = c.last_insert_id();
  store_items(c, id, lines);
  return id;
}

json load_order(Connection& c, std::int64_t id) {
  json orders = json::array();
  {
    Stmt q = c.query("SELECT " ORDER_COLUMNS "FROM orders o JOIN customers c ON c.id = o.customer_id WHERE o.id = ?",
                     id);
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
    Stmt q = c.query("SELECT " ORDER_COLUMNS
                     "FROM orders o JOIN customers c ON c.id = o.customer_id ORDER BY o.sold_at, o.id");
    while (q.step()) orders.push_back(order_row(q));
  }
  Stmt items = c.query("SELECT " ITEM_COLUMNS "FROM order_items i ORDER BY i.order_id, i.position");
  attach_items(items, orders);
  return orders;
}

namespace {

// An empty status lists every order but the voided ones.
json list_orders(Connection& c, const std::string& status, const Page& page, bool with_items) {
  json orders = json::array();
  auto bind_filter = [&](Stmt& q) {
    if (status.empty()) q.bind(1, nullptr);
    else q.bind(1, status);
    q.bind(2, page.size).bind(3, page.offset);
  };
  {
    Stmt q = c.prepare("SELECT " ORDER_COLUMNS
                     "FROM orders o JOIN customers c ON c.id = o.customer_id "
                     "WHERE (?1 IS NULL AND o.status <> 'cancelled') OR o.status = ?1 "
                     "ORDER BY o.sold_at DESC, o.id DESC LIMIT ?2 OFFSET ?3");
    bind_filter(q);
    while (q.step()) orders.push_back(order_row(q));
  }
  if (with_items && !orders.empty()) {
    Stmt q = c.prepare("SELECT " ITEM_COLUMNS
                       "FROM order_items i WHERE i.order_id IN (SELECT o.id FROM orders o "
                       "WHERE (?1 IS NULL AND o.status <> 'cancelled') OR o.status = ?1 "
                       "ORDER BY o.sold_at DESC, o.id DESC LIMIT ?2 OFFSET ?3) ORDER BY i.order_id, i.position");
    bind_filter(q);
    attach_items(q, orders);
  }
  return orders;
}

// Serialised order lists, reused while the ledger is unchanged.
class ListCache {
 public:
  std::shared_ptr<const std::string> find(const std::string& key, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.first != generation) return nullptr;
    return it->second.second;
  }
  void store(const std::string& key, std::uint64_t generation, std::shared_ptr<const std::string> body) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= 32) entries_.clear();
    entries_[key] = {generation, std::move(body)};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<std::uint64_t, std::shared_ptr<const std::string>>> entries_;
};

json item_view(const json& order) {
  json out = json::array();
  for (const auto& i : order["items"]) {
    json v = json::object();
    for (const char* f : kItemFields) v[f] = i.value(f, json());
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

void register_order_routes(Router& r, Services& s) {
  auto cache = std::make_shared<ListCache>();
  r.add("GET", "/api/orders", Access::session, [&s, cache](ApiRequest& req, httplib::Response& res) {
    Page page = read_page(req);
    std::string status = req.query("status").value_or("");
    if (!status.empty() && !known_status(status)) throw invalid("订单状态无效");
    bool with_items = req.query("include_items").value_or("") == "true";
    std::string key = status + "|" + std::to_string(page.size) + "|" + std::to_string(page.offset) + "|" +
                      (with_items ? "items" : "");
    // The generation is read before the snapshot, so a cached list is never older than its key.
    std::uint64_t generation = s.db.generation();
    auto body = cache->find(key, generation);
    if (!body) {
      json list = s.db.read([&](Connection& c) { return list_orders(c, status, page, with_items); });
      body = std::make_shared<const std::string>(
          json{{"data", list}}.dump(-1, ' ', false, json::error_handler_t::replace));
      cache->store(key, generation, body);
    }
    send_shared(res, body, "application/json; charset=utf-8");
  });

  r.add("GET", "/api/orders/{}", Access::session, [&s](ApiRequest& req, httplib::Response& res) {
    std::int64_t id = req.path_id(0, "订单");
    json order = s.db.read([&](Connection& c) { return load_order(c, id); });
    if (order.is_null()) throw not_found("订单不存在");
    send_data(res, order);
  });

  r.add("POST", "/api/orders", Access::session, [&s](ApiRequest& req, httplib::Response& res) {
    OrderBody b = read_order_body(req.body());
    if (!b.customer_id) throw invalid("请选择客户");
    if (!b.items) throw invalid("订单至少需要一条商品明细");
    json order = s.db.write([&](Connection& c) {
      require_customer(c, *b.customer_id);
      std::vector<Line> lines = read_lines(c, *b.items);
      std::time_t now = now_seconds();
      OrderHeader h;
      h.customer_id = *b.customer_id;
      h.sold_at = b.sold_at.value_or(beijing_wall_clock(now));
      h.payment_status = b.payment_status.value_or("paid");
      h.price_source = b.price_source.value_or("manual");
      h.notes = b.notes.value_or("");
      h.order_no = next_order_no(c, h.sold_at);
      std::int64_t id = insert_order(c, h, lines, beijing_iso(now));
      check_ledger_limits(c);
      write_log(c, req, {"order", h.order_no, h.order_no, "created"});
      return load_order(c, id);
    });
    s.announce("orders");
    send_data(res, order, 201);
  });

  r.add("PATCH", "/api/orders/{}", Access::session, [&s](ApiRequest& req, httplib::Response& res) {
    std::int64_t id = req.path_id(0, "订单");
    OrderBody b = read_order_body(req.body());
    json order = s.db.write([&](Connection& c) {
      json before = load_order(c, id);
      if (before.is_null()) throw not_found("订单不存在");
      if (b.customer_id) require_customer(c, *b.customer_id);
      std::string now = beijing_iso(now_seconds());
      if (b.items) {
        std::vector<Line> lines = read_lines(c, *b.items);
        Totals t = order_totals(lines);
        store_items(c, id, lines);
        c.exec("UPDATE orders SET subtotal = ?, freight_total = ?, total_amount = ? WHERE id = ?", t.subtotal,
               t.freight_total, t.total_amount, id);
        check_ledger_limits(c);
      }
      c.exec(
          "UPDATE orders SET customer_id = COALESCE(?, customer_id), sold_at = COALESCE(?, sold_at), notes = "
          "COALESCE(?, notes), status = COALESCE(?, status), payment_status = COALESCE(?, payment_status), "
          "updated_at = ? WHERE id = ?",
          b.customer_id, b.sold_at, b.notes_given ? std::optional(b.notes.value_or("")) : std::nullopt, b.status,
          b.payment_status, now, id);
      json after = load_order(c, id);
      LogEntry e{"order", after["order_no"], after["order_no"], "updated"};
      add_object_changes(e.changes, "", before, after, kOrderFields);
      add_list_changes(e.changes, "items", item_view(before), item_view(after), kItemFields);
      write_log(c, req, e);
      return after;
    });
    s.announce("orders");
    send_data(res, order);
  });

  r.add("PATCH", "/api/orders/{}/status", Access::session, [&s](ApiRequest& req, httplib::Response& res) {
    std::int64_t id = req.path_id(0, "订单");
    auto status = opt_text_field(req.body(), "status", "订单状态");
    if (!status || !known_status(*status)) throw invalid("订单状态无效");
    bool changed = false;
    json order = s.db.write([&](Connection& c) {
      json before = load_order(c, id);
      if (before.is_null()) throw not_found("订单不存在");
      std::string old = before["status"];
      if (old == *status) return before;
      c.exec("UPDATE orders SET status = ?, updated_at = ? WHERE id = ?", *status, beijing_iso(now_seconds()), id);
      LogEntry e{"order", before["order_no"], before["order_no"], status_action(old, *status)};
      add_change(e.changes, "status", old, *status);
      write_log(c, req, e);
      changed = true;
      return load_order(c, id);
    });
    if (changed) s.announce("orders");
    send_data(res, order);
  });
}

}  // namespace ledger
