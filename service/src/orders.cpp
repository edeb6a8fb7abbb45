/*
 * Registers the order HTTP routes and checks their bodies. Each body goes through read_order_body,
 * which validates every field it finds and leaves absent ones empty, so creation and editing share
 * one parser; creation then insists on a customer and items. Writes run in callbacks given to
 * s.db.write that check, store, log and reload the order, and announce("orders") follows only once
 * the write has returned. The list route keeps whole response bodies in a ListCache keyed by the
 * query and the database generation.
 */
#include "orders.h"

#include "aggregates.h"
#include "api_error.h"
#include "bounds.h"
#include "clock.h"
#include "json_input.h"
#include "list_cache.h"
#include "oplog.h"
#include "order_records.h"
#include "orders_store.h"

namespace ledger {
namespace {

// The order fields compared when an edit is logged; kItemFields plays the same part for each item
// through item_view.
const std::vector<const char*> kOrderFields = {"customer_id", "sold_at",   "notes",        "payment_status",
                                               "status",      "subtotal",  "freight_total", "total_amount"};
const std::vector<const char*> kItemFields = {"product_id",      "product_name",    "sale_mode",     "vehicle_type",
                                              "quantity",        "unit_price",      "freight_amount", "line_amount",
                                              "tare_weight_ton", "gross_weight_ton", "stat_ton"};

// The parsed body of a create or edit; an empty optional leaves that field unchanged on an edit.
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

// Any field present is checked and refused with invalid() at once. sold_at is kept in its
// normalised form, and items is only checked to be an array here; its lines are read later against
// the database.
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
  // contains also counts a key whose value is null, which is how an edit tells clearing the note
  // apart from leaving it alone.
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

// Refuses an empty or oversized list before any product lookup, and reads each line with its
// 1-based position so refusals can name it. The lookup holds the connection by reference, so it is
// only used inside this call.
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

// Names the log action: any move to cancelled is a void, cancelled back to confirmed is a restore,
// and every other move, cancelled to draft included, is a plain status change.
std::string status_action(const std::string& before, const std::string& after) {
  if (after == "cancelled") return "voided";
  if (before == "cancelled" && after == "confirmed") return "restored";
  return "status_changed";
}

// Projects each item onto kItemFields, with null for a missing key, so the list diff compares only
// those fields.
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

bool known_status(std::string_view s) {
  return s == "draft" || s == "confirmed" || s == "completed" || s == "cancelled";
}
bool known_payment_status(std::string_view s) { return s == "paid" || s == "unpaid"; }

void register_order_routes(Router& r, Services& s) {
  auto cache = std::make_shared<ListCache>();
  r.add("GET", "/api/orders", Access::session, [&s, cache](ApiRequest& req, HttpResponse& res) {
    Page page = read_page(req);
    std::string status = req.query("status").value_or("");
    if (!status.empty() && !known_status(status)) throw invalid("订单状态无效");
    bool with_items = req.query("include_items").value_or("") == "true";
    // The key holds every input of the page; the trailing empty part keeps the lists with and
    // without items apart.
    std::string key = status + "|" + std::to_string(page.size) + "|" + std::to_string(page.offset) + "|" +
                      (with_items ? "items" : "");
    // The generation is read before the snapshot, so a cached list is never older than its key.
    std::uint64_t generation = s.db.generation();
    auto body = cache->find(key, generation);
    // On a miss the text is built once and shared between the cache and this answer.
    if (!body) {
      body = std::make_shared<const std::string>(
          s.db.read([&](Connection& c) { return order_list_text(c, status, page.size, page.offset, with_items); }));
      cache->store(key, generation, body);
    }
    send_shared(res, body, "application/json; charset=utf-8");
  });

  r.add("GET", "/api/orders/{}", Access::session, [&s](ApiRequest& req, HttpResponse& res) {
    std::int64_t id = req.path_id(0, "订单");
    json order = s.db.read([&](Connection& c) { return load_order(c, id); });
    // load_order answers null for an unknown id, and also for an order whose customer row is
    // absent, because of its inner join.
    if (order.is_null()) throw not_found("订单不存在");
    send_data(res, order);
  });

  r.add("POST", "/api/orders", Access::session, [&s](ApiRequest& req, HttpResponse& res) {
    OrderBody b = read_order_body(req.body());
    // Creation needs what an edit may omit: a customer and an items list.
    if (!b.customer_id) throw invalid("请选择客户");
    if (!b.items) throw invalid("订单至少需要一条商品明细");
    json order = s.db.write([&](Connection& c) {
      require_customer(c, *b.customer_id);
      std::vector<Line> lines = read_lines(c, *b.items);
      std::time_t now = now_seconds();
      OrderHeader h;
      h.customer_id = *b.customer_id;
      // Unset fields take defaults: the sale time is now on the wall clock, payment is paid and
      // the price is manual; status keeps the confirmed default of OrderHeader.
      h.sold_at = b.sold_at.value_or(beijing_wall_clock(now));
      h.payment_status = b.payment_status.value_or("paid");
      h.price_source = b.price_source.value_or("manual");
      h.notes = b.notes.value_or("");
      // Numbered inside the same write, after the customer and lines are checked, from the highest
      // number already stored for the sale day.
      h.order_no = next_order_no(c, h.sold_at);
      std::int64_t id = insert_order(c, h, lines, beijing_iso(now));
      // Ledger limits are checked with the new rows already in place.
      check_ledger_limits(c);
      write_log(c, req, {"order", h.order_no, h.order_no, "created"});
      return load_order(c, id);
    });
    s.announce("orders");
    send_data(res, order, 201);
  });

  r.add("PATCH", "/api/orders/{}", Access::session, [&s](ApiRequest& req, HttpResponse& res) {
    std::int64_t id = req.path_id(0, "订单");
    OrderBody b = read_order_body(req.body());
    json order = s.db.write([&](Connection& c) {
      json before = load_order(c, id);
      if (before.is_null()) throw not_found("订单不存在");
      if (b.customer_id) require_customer(c, *b.customer_id);
      std::string now = beijing_iso(now_seconds());
      // When items are given, the lines, the stored items and the three totals are replaced
      // together; order_totals refuses before anything is stored.
      if (b.items) {
        std::vector<Line> lines = read_lines(c, *b.items);
        Totals t = order_totals(lines);
        store_items(c, id, lines);
        c.exec("UPDATE orders SET subtotal = ?, freight_total = ?, total_amount = ? WHERE id = ?", t.subtotal,
               t.freight_total, t.total_amount, id);
        check_ledger_limits(c);
      }
      // COALESCE keeps each column whose parameter is NULL. Notes pass an empty string whenever
      // the key was given, even as null, so the note is cleared; updated_at always moves.
      c.exec(
          "UPDATE orders SET customer_id = COALESCE(?, customer_id), sold_at = COALESCE(?, sold_at), notes = "
          "COALESCE(?, notes), status = COALESCE(?, status), payment_status = COALESCE(?, payment_status), "
          "updated_at = ? WHERE id = ?",
          b.customer_id, b.sold_at, b.notes_given ? std::optional(b.notes.value_or("")) : std::nullopt, b.status,
          b.payment_status, now, id);
      // Reloaded after both updates so the logged diff and the answer show the stored state.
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

  r.add("PATCH", "/api/orders/{}/status", Access::session, [&s](ApiRequest& req, HttpResponse& res) {
    std::int64_t id = req.path_id(0, "订单");
    auto status = opt_text_field(req.body(), "status", "订单状态");
    if (!status || !known_status(*status)) throw invalid("订单状态无效");
    bool changed = false;
    json order = s.db.write([&](Connection& c) {
      json before = load_order(c, id);
      if (before.is_null()) throw not_found("订单不存在");
      std::string old = before["status"];
      // Setting the status it already has writes nothing and logs nothing, and with changed left
      // false it announces nothing.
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
