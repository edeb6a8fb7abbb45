/*
 * Reads products, product specs and brick price ranges as JSON arrays, and handles the route that
 * replaces the brick ranges. A PUT is validated into BrickRow values before the write transaction
 * opens. Inside one transaction it reads the old list, deletes and reinserts every row, reads the
 * new list and logs the per-field differences. Clients are told to reload only after that commit.
 */
#include "catalogue.h"

#include <cmath>
#include <map>

#include "api_error.h"
#include "bounds.h"
#include "decimal.h"
#include "json_input.h"
#include "oplog.h"

namespace ledger {
namespace {

// The per-row fields compared when the change log diffs the brick list before and after a save.
const std::vector<const char*> kBrickFields = {"product_code", "min_quantity", "max_quantity", "unit_price",
                                               "active"};

// Accepts JSON integers, and floats with no fractional part and a magnitude under 9e15, which
// converts to int64 exactly. For example, 12.0 gives 12, while 12.5, a string or NaN gives
// nullopt.
std::optional<std::int64_t> whole_number(const json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9e15) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

json read_products(Connection& c) {
  json out = json::array();
  Stmt q = c.query("SELECT id, code, name, category, default_unit FROM products ORDER BY id");
  while (q.step())
    out.push_back({{"id", q.i64(0)},
                   {"code", q.text(1)},
                   {"name", q.text(2)},
                   {"category", q.text(3)},
                   {"default_unit", q.text(4)}});
  return out;
}

json read_product_specs(Connection& c) {
  json out = json::array();
  Stmt q = c.query(
      "SELECT product_code, label, quantity_unit, capacity_m3, conversion_factor, active FROM product_specs "
      "ORDER BY id");
  // Capacity and conversion factor are stored as integer micro-units; SQL NULL stays JSON null,
  // and the integer active flag becomes a boolean.
  while (q.step())
    out.push_back({{"product_code", q.text(0)},
                   {"label", q.text(1)},
                   {"quantity_unit", q.text(2)},
                   {"capacity_m3", q.null(3) ? json() : micro_json(q.i64(3))},
                   {"conversion_factor", q.null(4) ? json() : micro_json(q.i64(4))},
                   {"active", q.i64(5) != 0}});
  return out;
}

json read_brick_specs(Connection& c) {
  json out = json::array();
  Stmt q = c.query(
      "SELECT id, product_code, min_quantity, max_quantity, unit_price, active FROM brick_specs ORDER BY "
      "position, id");
  while (q.step())
    out.push_back({{"id", q.i64(0)},
                   {"product_code", q.text(1)},
                   {"min_quantity", q.i64(2)},
                   {"max_quantity", q.null(3) ? json() : json(q.i64(3))},
                   {"unit_price", micro_json(q.i64(4))},
                   {"active", q.i64(5) != 0}});
  return out;
}

// Stops at the first bad row and throws. Error messages name the product and the row's ordinal
// within that product.
std::vector<BrickRow> validate_brick_rows(const json& rows) {
  if (!rows.is_array()) throw invalid("砖类规格必须是列表");
  std::vector<BrickRow> out;
  std::map<std::string, int> seen;
  for (const auto& row : rows) {
    if (!row.is_object()) throw invalid("砖类规格格式错误");
    BrickRow b;
    b.product_code = text_field(row, "product_code", "商品编码");
    // Only the two brick codes are accepted; any other code leaves the name empty and is rejected.
    std::string name = b.product_code == "RED_BRICK" ? "红砖" : b.product_code == "CEMENT_BRICK" ? "水泥砖" : "";
    if (name.empty()) throw invalid("砖类规格只能是红砖或水泥砖");
    // Counts rows per product code, so the second RED_BRICK row is numbered 2 even if a
    // CEMENT_BRICK row comes between.
    std::string prefix = name + "第 " + std::to_string(++seen[b.product_code]) + " 个区间：";
    const json* min = field(row, "min_quantity");
    auto min_v = min ? whole_number(*min) : std::nullopt;
    if (!min_v || *min_v < 1) throw invalid(prefix + "最小块数必须是正整数");
    // Quantities are whole units, so they are capped at the measure limit divided by the micro
    // scale.
    if (*min_v > kMaxMeasure / kMicroPerUnit) throw invalid(prefix + "最小块数不能超过 10 亿");
    b.min_quantity = *min_v;
    // An absent max_quantity leaves the range open-ended; a present one must be a whole number no
    // smaller than the minimum.
    if (const json* max = field(row, "max_quantity")) {
      auto max_v = whole_number(*max);
      if (!max_v || *max_v < b.min_quantity) throw invalid(prefix + "最大块数不能小于最小块数");
      if (*max_v > kMaxMeasure / kMicroPerUnit) throw invalid(prefix + "最大块数不能超过 10 亿");
      b.max_quantity = max_v;
    }
    const json* price = field(row, "unit_price");
    // A missing price is treated as not a number. The too-precise fault is checked first so it
    // gets its own message; any other fault, or a negative price, gets the generic one.
    MicroReading price_v = price ? read_micro(*price) : MicroReading{0, NumberFault::not_a_number};
    if (price_v.fault == NumberFault::too_precise) throw invalid(prefix + "单价最多 6 位小数");
    if (!price_v || price_v.value < 0) throw invalid(prefix + "请填写有效单价");
    if (price_v.value > kMaxMoney) throw invalid(prefix + "单价不能超过 1 万亿元");
    b.unit_price = price_v.value;
    // When active is absent, the row keeps the BrickRow default of true.
    if (const json* active = field(row, "active")) {
      if (!active->is_boolean()) throw invalid(prefix + "启用状态必须是 true 或 false");
      b.active = active->get<bool>();
    }
    out.push_back(b);
  }
  return out;
}

// Replaces the whole table and renumbers positions from 0. It relies on the caller's write
// transaction so that a failure part-way leaves the old rows.
void store_brick_rows(Connection& c, const std::vector<BrickRow>& rows) {
  c.exec("DELETE FROM brick_specs");
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& b = rows[i];
    c.exec(
        "INSERT INTO brick_specs(position, product_code, min_quantity, max_quantity, unit_price, active) VALUES "
        "(?, ?, ?, ?, ?, ?)",
        static_cast<std::int64_t>(i), b.product_code, b.min_quantity, b.max_quantity, b.unit_price, b.active);
  }
}

void register_catalogue_routes(Router& r, Services& s) {
  r.add("GET", "/api/products", Access::session, [&s](ApiRequest&, HttpResponse& res) {
    send_data(res, s.db.read([](Connection& c) { return read_products(c); }));
  });
  r.add("GET", "/api/brick-specs", Access::session, [&s](ApiRequest&, HttpResponse& res) {
    send_data(res, s.db.read([](Connection& c) { return read_brick_specs(c); }));
  });
  // Validation runs before db.write, so bad input is refused without taking the writer lock.
  r.add("PUT", "/api/brick-specs", Access::session, [&s](ApiRequest& req, HttpResponse& res) {
    const json* specs = field(req.body(), "specs");
    if (!specs) throw invalid("请提供砖类规格列表 specs");
    std::vector<BrickRow> rows = validate_brick_rows(*specs);
    json saved = s.db.write([&](Connection& c) {
      json before = read_brick_specs(c);
      store_brick_rows(c, rows);
      json after = read_brick_specs(c);
      LogEntry e{"brick_specs", "砖类规格", std::nullopt, "brick_specs_updated"};
      add_list_changes(e.changes, "specs", before, after, kBrickFields);
      write_log(c, req, e);
      return after;
    });
    s.announce("brick-specs");
    send_data(res, saved);
  });
}

}  // namespace ledger
