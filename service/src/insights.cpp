/*
 * Answers the dashboard's sales totals for today and this month, and suggests a price from the
 * newest past sale line that matches a product, sale mode, unit and vehicle. Both routes need a
 * session and read through `s.db.read`; amounts go out through `micro_json`. A recommendation
 * first checks that any line of that product, mode and unit exists at all. It then tries the given
 * customer's newest match, falls back to the newest match from anyone, and tags the answer with
 * the scope that produced it.
 */
#include "insights.h"

#include "api_error.h"
#include "clock.h"
#include "decimal.h"
#include "json_input.h"
#include "order_lines.h"
#include "orders_store.h"

namespace ledger {
namespace {

// Counts the non-cancelled orders with `from <= sold_at < to` and sums their totals; COALESCE
// makes an empty period answer 0 rather than NULL. Tons are summed only over lines whose category
// is 'aggregate'.
json period(Connection& c, const std::string& from, const std::string& to, bool with_tons) {
  json out;
  {
    Stmt q = c.query(
        "SELECT COUNT(*), COALESCE(SUM(total_amount), 0) FROM orders WHERE status <> 'cancelled' AND sold_at >= ? "
        "AND sold_at < ?",
        from, to);
    q.step();
    out["order_count"] = q.i64(0);
    out["sales_amount"] = micro_json(q.i64(1));
  }
  if (with_tons) {
    Stmt q = c.query(
        "SELECT COALESCE(SUM(i.stat_ton), 0) FROM order_items i JOIN orders o ON o.id = i.order_id WHERE "
        "o.status <> 'cancelled' AND o.sold_at >= ? AND o.sold_at < ? AND i.category = 'aggregate'",
        from, to);
    q.step();
    out["aggregate_converted_ton"] = micro_json(q.i64(0));
  }
  return out;
}

// The column order is the one `pick` reads by index, 0 to 8; changing it means changing those
// reads.
#define RECOMMENDATION_COLUMNS                                                                        \
  "c.name, i.vehicle_type, i.unit_price, i.tare_weight_ton, i.gross_weight_ton, i.quantity_unit, o.order_no, " \
  "o.sold_at, o.customer_id "
// ?1 product, ?2 sale mode, ?3 unit, ?4 vehicle (NULL: any; no vehicle counts as large).
#define RECOMMENDATION_MATCH                                                                             \
  "o.status <> 'cancelled' AND i.order_id = o.id AND i.product_id = ?1 AND i.sale_mode = ?2 AND "        \
  "i.quantity_unit = ?3 AND (?4 IS NULL OR COALESCE(i.vehicle_type, 'large') = ?4) AND c.id = o.customer_id " \
  "ORDER BY o.sold_at DESC, o.id DESC, i.position LIMIT 1"

// An absent or empty parameter gives nullopt rather than an error; any other text that `id_value`
// does not accept throws `invalid` with the label in front.
std::optional<std::int64_t> query_id(const ApiRequest& req, const char* key, const char* label) {
  auto v = req.query(key);
  if (!v || v->empty()) return std::nullopt;
  auto id = id_value(json(*v));
  if (!id) throw invalid(std::string(label) + "编号无效");
  return id;
}

}  // namespace

void register_insight_routes(Router& r, Services& s) {
  r.add("GET", "/api/dashboard", Access::session, [&s](ApiRequest&, HttpResponse& res) {
    std::string today = beijing_date(now_seconds());
    // The first seven chars of "YYYY-MM-DD" are the month, so the month period runs from "YYYY-MM"
    // to "YYYY-MM~".
    std::string month = today.substr(0, 7);
    // Sale times are "YYYY-MM-DDTHH:MM:SS", so "~" sorts after every one of a day or month.
    send_data(res, s.db.read([&](Connection& c) {
      return json{{"today", period(c, today, today + "~", true)}, {"month", period(c, month, month + "~", false)}};
    }));
  });

  r.add("GET", "/api/recommendations", Access::session, [&s](ApiRequest& req, HttpResponse& res) {
    auto product_id = query_id(req, "product_id", "商品");
    if (!product_id) throw invalid("请指定商品");
    auto customer_id = query_id(req, "customer_id", "客户");
    std::string sale_mode = req.query("sale_mode").value_or("");
    if (sale_mode.empty()) throw invalid("请指定销售方式");
    auto vehicle = req.query("vehicle_type");
    auto unit = req.query("quantity_unit");

    json found = s.db.read([&](Connection& c) -> json {
      auto product = find_product(c, *product_id);
      if (!product) return nullptr;
      const SaleMode* mode = find_sale_mode(product->category, sale_mode);
      if (!mode) return nullptr;
      // An absent or empty unit falls back to the sale mode's own unit, for the existence check
      // and for both walks.
      std::string quantity_unit = unit && !unit->empty() ? *unit : mode->unit;
      // In vehicle modes "" (none picked) counts as a large vehicle.
      std::optional<std::string> vehicle_key;
      // Only vehicle modes filter by vehicle: "-" leaves the key NULL (any vehicle), "small"
      // selects small, and anything else, absence included, selects large. Non-vehicle modes also
      // leave it NULL.
      if (mode->vehicle && (!vehicle || *vehicle != "-"))
        vehicle_key = vehicle && *vehicle == "small" ? "small" : "large";

      // Newest sale first along an index of the orders, stopping at the first
      // line that matches: the walk is as long as the match is old, not as
      // long as the ledger.
      auto pick = [&](std::optional<std::int64_t> customer) -> json {
        // INDEXED BY names the index the newest-first walk must use, and CROSS JOIN stops SQLite
        // from reordering the joins, so orders stay the outer loop; ?5 is bound only in the
        // customer's form.
        Stmt q = customer ? c.query("SELECT " RECOMMENDATION_COLUMNS
                                    "FROM orders o INDEXED BY orders_by_customer_sale CROSS JOIN order_items i "
                                    "CROSS JOIN customers c WHERE o.customer_id = ?5 AND " RECOMMENDATION_MATCH,
                                    *product_id, sale_mode, quantity_unit, vehicle_key, *customer)
                          : c.query("SELECT " RECOMMENDATION_COLUMNS
                                    "FROM orders o INDEXED BY orders_by_sale CROSS JOIN order_items i CROSS JOIN "
                                    "customers c WHERE " RECOMMENDATION_MATCH,
                                    *product_id, sale_mode, quantity_unit, vehicle_key);
        // No matching line gives JSON null, which lets the caller fall back to another scope.
        if (!q.step()) return nullptr;
        return {{"source_customer_name", q.text(0)},
                {"vehicle_type", q.null(1) ? json() : json(q.text(1))},
                {"unit_price", micro_json(q.i64(2))},
                {"tare_weight_ton", q.null(3) ? json() : micro_json(q.i64(3))},
                {"gross_weight_ton", q.null(4) ? json() : micro_json(q.i64(4))},
                {"quantity_unit", q.text(5)},
                {"order_no", q.text(6)},
                {"sold_at", q.text(7)},
                {"source_customer_id", q.i64(8)}};
      };
      {
        // Nothing ever sold of this kind: no walk at all.
        Stmt any = c.query(
            "SELECT 1 FROM order_items WHERE product_id = ? AND sale_mode = ? AND quantity_unit = ? LIMIT 1",
            *product_id, sale_mode, quantity_unit);
        // This cheap probe ignores customer and vehicle; when it finds nothing, neither walk runs
        // and the answer is null.
        if (!any.step()) return nullptr;
      }
      if (customer_id) {
        // A hit for the customer wins; on a miss the walk is repeated over every customer.
        json mine = pick(customer_id);
        if (!mine.is_null()) {
          mine["match_scope"] = "customer_exact";
          return mine;
        }
      }
      json any = pick(std::nullopt);
      // A miss leaves null with no scope tag.
      if (!any.is_null()) any["match_scope"] = "product_spec";
      return any;
    });
    // `recommendation` is null when the product, the mode or any matching sale is missing; a bad
    // or missing parameter has already thrown.
    send_data(res, {{"recommendation", found}});
  });
}

}  // namespace ledger
