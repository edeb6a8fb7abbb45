/*
 * Checks the rows of a staged dump database before they may replace the ledger, and throws at the
 * first row that breaks a rule. check_staged_rows runs four passes in a fixed order. First come
 * per-column SQL conditions, built from rule strings whose "$" is replaced by the column name.
 * Then come references between orders, items, customers and products, and the single settings row.
 * Then the settings values go through validate_settings. Last, every order line is recomputed with
 * derive_line and summed per order against the stored totals. The column pass also requires each
 * staged table to have exactly the listed columns in the listed order, so a schema change with no
 * matching rule fails as a logic_error.
 */
#include "restore_checks.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "api_error.h"
#include "bounds.h"
#include "clock.h"
#include "db.h"
#include "order_lines.h"
#include "schema.h"
#include "settings.h"

namespace ledger {
namespace {

// Running totals over lines and orders are held in 128 bits, so that adding many values near the
// per-field limits does not wrap at 64 bits before the totals are compared with kMaxLedgerSum.
__extension__ using Wide = __int128;

// What a stored value of a column must be, as an SQL condition on "$".
const std::string kLong = std::to_string(kMaxRestoredTextChars);
// Every rule begins with a typeof test because SQLite columns accept any storage class. In SQLite
// a text value compares greater than any integer, so without the test the text '5' would pass "$ >
// 0".
const std::string kId = "typeof($) = 'integer' AND $ > 0";
const std::string kInteger = "typeof($) = 'integer'";
const std::string kFlag = "typeof($) = 'integer' AND $ IN (0, 1)";
// For text values length() counts characters, so this limit is in the same characters as
// kMaxRestoredTextChars.
const std::string kText = "typeof($) = 'text' AND length($) <= " + kLong;
// trim() with one argument removes spaces only, so a name made only of spaces is refused.
const std::string kName = kText + " AND trim($) <> ''";
const std::string kOptText = "$ IS NULL OR (" + kText + ")";
// Money may be zero but never negative. Quantities start at 1, so a line with zero quantity is
// refused.
const std::string kMoney = "typeof($) = 'integer' AND $ BETWEEN 0 AND " + std::to_string(kMaxMoney);
const std::string kQuantity = "typeof($) = 'integer' AND $ BETWEEN 1 AND " + std::to_string(kMaxMeasure);
const std::string kOptMeasure =
    "$ IS NULL OR (typeof($) = 'integer' AND $ BETWEEN 0 AND " + std::to_string(kMaxMeasure) + ")";
// Stat tons have no upper bound per line; their total over all lines is bounded later in
// check_orders.
const std::string kTons = "typeof($) = 'integer' AND $ >= 0";
const std::string kOptTons = "$ IS NULL OR (" + kTons + ")";
const std::string kUnit = "typeof($) = 'text' AND $ IN ('ton', 'm3', 'vehicle', 'bag', 'piece')";
const std::string kCategory = "typeof($) = 'text' AND $ IN ('aggregate', 'cement', 'brick')";
const std::string kVehicle = "$ IS NULL OR (typeof($) = 'text' AND $ IN ('large', 'small'))";
// json_valid runs before json_type, so malformed text fails instead of raising an SQL error in the
// scan.
const std::string kChanges = "typeof($) = 'text' AND json_valid($) AND json_type($) = 'array'";

// name must equal the staged column name at the same position; rule is the condition with "$"
// standing for that column.
struct Column {
  const char* name;
  std::string rule;
};
// label is the table's name as used in refusal messages; columns must follow the CREATE TABLE
// order in schema.cpp.
struct TableRules {
  const char* table;
  const char* label;
  std::vector<Column> columns;
};

// The vector is a function-local static, built on first call. By then the rule strings above are
// initialised, because they are defined earlier in this file.
const std::vector<TableRules>& rules() {
  // A rule may name another column of the same row, as max_quantity does with min_quantity,
  // because each condition is evaluated per row. Requiring settings.id to be 1 means at most one
  // settings row can pass.
  static const std::vector<TableRules> all = {
      {"customers", "客户",
       {{"id", kId}, {"name", kName}, {"phone", kText}, {"address", kText}, {"notes", kText},
        {"created_at", kText}, {"updated_at", kText}}},
      {"products", "商品",
       {{"id", kId}, {"code", kName}, {"name", kName}, {"category", kCategory}, {"default_unit", kUnit}}},
      {"product_specs", "商品规格",
       {{"id", kId}, {"product_code", kName}, {"label", kText}, {"quantity_unit", kUnit}, {"capacity_m3", kOptMeasure},
        {"conversion_factor", kOptMeasure}, {"active", kFlag}}},
      {"orders", "订单",
       {{"id", kId},
        {"order_no", kName},
        {"customer_id", kId},
        {"status", "typeof($) = 'text' AND $ IN ('draft', 'confirmed', 'completed', 'cancelled')"},
        {"payment_status", "typeof($) = 'text' AND $ IN ('paid', 'unpaid')"},
        {"price_source", "typeof($) = 'text' AND $ IN ('manual', 'recommendation')"},
        {"sold_at", "typeof($) = 'text'"},
        {"notes", kText},
        {"subtotal", kMoney},
        {"freight_total", kMoney},
        {"total_amount", kMoney},
        {"created_at", kText},
        {"updated_at", kText}}},
      {"order_items", "商品明细",
       {{"id", kId},
        {"order_id", kId},
        {"position", "typeof($) = 'integer' AND $ >= 0"},
        {"product_id", kId},
        {"product_code", kName},
        {"product_name", kName},
        {"category", kCategory},
        {"sale_mode", "typeof($) = 'text'"},
        {"vehicle_type", kVehicle},
        {"quantity", kQuantity},
        {"quantity_unit", kUnit},
        {"unit_price", kMoney},
        {"freight_amount", kMoney},
        {"goods_amount", kMoney},
        {"line_amount", kMoney},
        {"stat_ton", kTons},
        {"weight_ton", kOptMeasure},
        {"volume_m3", kOptMeasure},
        {"bag_weight_kg", "$ IS NULL OR (typeof($) = 'integer' AND $ = 50)"},
        {"tare_weight_ton", kOptMeasure},
        {"gross_weight_ton", kOptMeasure},
        {"net_weight_ton", kOptMeasure}}},
      {"brick_specs", "砖类价格区间",
       {{"id", kId},
        {"position", kInteger},
        {"product_code", "typeof($) = 'text' AND $ IN ('RED_BRICK', 'CEMENT_BRICK')"},
        {"min_quantity", "typeof($) = 'integer' AND $ BETWEEN 1 AND 1000000000"},
        {"max_quantity", "$ IS NULL OR (typeof($) = 'integer' AND $ BETWEEN min_quantity AND 1000000000)"},
        {"unit_price", kMoney},
        {"active", kFlag}}},
      {"settings", "系统设置",
       {{"id", "$ = 1"},
        {"app_title", kText},
        {"logo_data_url", "typeof($) = 'text'"},
        {"menu_icons_json", "typeof($) = 'text'"},
        {"registration_open", kFlag},
        {"registration_limit", kInteger}}},
      {"operation_logs", "操作日志",
       {{"id", kId},
        {"created_at", kText},
        {"entity_type", "typeof($) = 'text' AND $ IN ('order', 'customer', 'settings', 'brick_specs')"},
        {"entity_label", kText},
        {"order_no", kOptText},
        {"operator_name", kText},
        {"request_method", kText},
        {"request_path", kText},
        {"action",
         "typeof($) = 'text' AND $ IN ('created', 'updated', 'voided', 'restored', 'status_changed', "
         "'excel_restored', 'customer_created', 'customer_updated', 'customer_deleted', 'settings_updated', "
         "'brick_specs_updated')"},
        {"changes", kChanges}}},
  };
  return all;
}

// Replaces every '$' with the column name; for example render(kFlag, "active") gives
// "typeof(active) = 'integer' AND active IN (0, 1)". A '$' inside a quoted literal would be
// replaced as well.
std::string render(const std::string& rule, const char* column) {
  std::string out;
  for (char ch : rule) {
    if (ch == '$') out += column;
    else out += ch;
  }
  return out;
}

// Every refusal carries the same prefix and is raised through invalid(), the error the header
// documents as a 400.
[[noreturn]] void refuse(const std::string& why) { throw invalid("SQL 备份内容无效：" + why); }

// Throws DbError with SQLite's code and message when the SQL does not compile.
Stmt prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
    throw DbError(sqlite3_errcode(db), sqlite3_errmsg(db));
  return Stmt(s, true);
}

// Gives 0 when the query returns no row.
std::int64_t count(sqlite3* db, const char* sql) {
  Stmt q = prepare(db, sql);
  return q.step() ? q.i64(0) : 0;
}

// One scan per table; names the first row and column that break a rule.
void check_columns(sqlite3* db) {
  for (const auto& t : rules()) {
    std::vector<std::string> have;
    {
      // Reads the staged table's column names in declared order, for a positional comparison with
      // the rules.
      Stmt q = prepare(db, std::string("SELECT name FROM pragma_table_info('") + t.table + "')");
      while (q.step()) have.push_back(q.text(0));
    }
    // A column count that differs is a logic_error rather than a refusal. The staged tables are
    // created from the schema, so a difference means the rules here do not cover it.
    if (have.size() != t.columns.size()) throw std::logic_error(std::string("no rule for a column of ") + t.table);
    std::string select = "SELECT id, CASE";
    for (size_t i = 0; i < t.columns.size(); ++i) {
      if (have[i] != t.columns[i].name) throw std::logic_error(std::string("no rule for ") + t.table + "." + have[i]);
      // Adds one CASE arm per column; the first failing column in declared order is the one named.
      // coalesce(..., 0) counts a NULL result of a condition as a failure. For example, stat_ton =
      // -1 passes the typeof test but fails ">= 0", the condition gives 0, and the arm yields
      // 'stat_ton'.
      select += std::string(" WHEN coalesce((") + render(t.columns[i].rule, t.columns[i].name) + "), 0) = 0 THEN '" +
                t.columns[i].name + "'";
    }
    select += std::string(" END AS bad FROM ") + t.table;
    // Keeps only rows that have a failing column and stops at the first one, so a table that
    // passes costs one scan and returns nothing.
    Stmt q = prepare(db, "SELECT id, bad FROM (" + select + ") WHERE bad IS NOT NULL LIMIT 1");
    // The message names the table label, the row id and the failing column.
    if (q.step()) refuse(std::string(t.label) + "记录 " + q.text(0) + " 的 " + q.text(1) + " 不符合要求");
  }
}

// Runs after check_columns, so every id compared here is already a positive integer.
void check_references(sqlite3* db) {
  if (count(db, "SELECT COUNT(*) FROM orders WHERE customer_id NOT IN (SELECT id FROM customers)"))
    refuse("有订单的客户不在客户资料中");
  if (count(db, "SELECT COUNT(*) FROM order_items WHERE order_id NOT IN (SELECT id FROM orders)"))
    refuse("有商品明细不属于任何订单");
  if (count(db, "SELECT COUNT(*) FROM order_items WHERE product_id NOT IN (SELECT id FROM products)"))
    refuse("有商品明细的商品不在商品资料中");
  // Requires exactly one settings row; with the id = 1 rule, that row is the one with id 1.
  if (count(db, "SELECT COUNT(*) FROM settings") != 1) refuse("缺少系统设置");
}

// Sends the one settings row through the same validation the settings API uses. Its ApiError
// becomes a restore refusal carrying the same message.
void check_settings(sqlite3* db) {
  Stmt set = prepare(db,
                     "SELECT app_title, logo_data_url, menu_icons_json, registration_open, registration_limit FROM "
                     "settings");
  if (!set.step()) return;
  try {
    validate_settings({{"app_title", set.text(0)},
                       {"logo_data_url", set.text(1)},
                       {"menu_icons_json", set.text(2)},
                       {"registration_open", set.i64(3) != 0},
                       {"registration_limit", set.i64(4)}});
  } catch (const ApiError& e) {
    refuse(e.what());
  }
}

// Maps a NULL column to nullopt, so optional stored fields compare directly with the optional
// fields of a derived Line.
std::optional<Micro> opt(const Stmt& q, int col) {
  if (q.null(col)) return std::nullopt;
  return q.i64(col);
}

// goods and freight are the sums over an order's lines; lines counts the lines seen so far and is
// also the position the next line must have.
struct OrderSums {
  Wide goods = 0, freight = 0;
  std::int64_t lines = 0;
};

// Every line as the service would have computed it from its quantity, price,
// freight, vehicle and weights.
std::unordered_map<std::int64_t, OrderSums> check_lines(sqlite3* db, Wide& tons) {
  std::unordered_map<std::int64_t, OrderSums> sums;
  // The inner joins skip items whose product or order is missing, which check_references has
  // already refused. Ordering by order and position lets positions be checked in a single pass.
  Stmt q = prepare(db,
                   "SELECT i.order_id, i.position, i.product_code, i.category, i.sale_mode, i.vehicle_type, "
                   "i.quantity, i.quantity_unit, i.unit_price, i.freight_amount, i.goods_amount, i.line_amount, "
                   "i.stat_ton, i.weight_ton, i.volume_m3, i.bag_weight_kg, i.tare_weight_ton, i.gross_weight_ton, "
                   "i.net_weight_ton, p.code, p.category, o.order_no FROM order_items i JOIN products p ON p.id = "
                   "i.product_id JOIN orders o ON o.id = i.order_id ORDER BY i.order_id, i.position");
  while (q.step()) {
    // operator[] creates a zeroed entry the first time an order id appears.
    OrderSums& s = sums[q.i64(0)];
    std::string where = "订单 " + q.text(21) + " 第 " + std::to_string(s.lines + 1) + " 行";
    auto bad = [&](const char* why) { refuse(where + why); };
    // A line's position must equal the number of lines already seen in its order. With positions
    // 0, 1, 3 the third line fails, because s.lines is 2 at that point.
    if (q.i64(1) != s.lines) bad("的顺序号不连续");
    ++s.lines;
    Line l;
    l.product_code = q.text(2);
    l.category = q.text(3);
    l.sale_mode = q.text(4);
    // Product code and category are copied into each item, and the copies must match the current
    // products row.
    if (l.product_code != q.text(19) || l.category != q.text(20)) bad("的商品与商品资料不符");
    const SaleMode* mode = find_sale_mode(l.category, l.sale_mode);
    // bad always throws through refuse, so mode is non-null from here on.
    if (!mode) bad("的销售方式与商品类别不符");
    if (!q.null(5)) l.vehicle_type = q.text(5);
    l.quantity = q.i64(6);
    l.unit_price = q.i64(8);
    l.freight_amount = q.i64(9);
    l.tare_weight_ton = opt(q, 16);
    l.gross_weight_ton = opt(q, 17);
    l.net_weight_ton = opt(q, 18);
    // For a weighed sale mode, the three weights are either all absent or all present. When
    // present, gross must exceed tare, net must equal gross minus tare rounded to kMilli, and
    // quantity must equal net. For example, net 7,345,000 with quantity 7,000,000 is refused.
    if (mode->weighed && (l.tare_weight_ton || l.gross_weight_ton || l.net_weight_ton)) {
      if (!l.tare_weight_ton || !l.gross_weight_ton || !l.net_weight_ton || *l.gross_weight_ton <= *l.tare_weight_ton ||
          *l.net_weight_ton != round_to(*l.gross_weight_ton - *l.tare_weight_ton, kMilli) ||
          l.quantity != *l.net_weight_ton)
        bad("的皮重、毛重、净重与数量不符");
    }
    // derive_line recomputes unit, amounts, weights, volume and vehicle on a copy of the line; a
    // false result means an amount went over its limit. Comparing the copy with the stored columns
    // catches any figure the service would not have produced.
    Line derived = l;
    if (!derive_line(derived)) bad("的金额超出上限");
    if (derived.vehicle_type != l.vehicle_type || derived.tare_weight_ton != l.tare_weight_ton ||
        derived.gross_weight_ton != l.gross_weight_ton || derived.net_weight_ton != l.net_weight_ton)
      bad("的车型或过磅记录与销售方式不符");
    if (derived.quantity_unit != q.text(7)) bad("的单位与销售方式不符");
    if (derived.goods_amount != q.i64(10) || derived.line_amount != q.i64(11))
      bad("的金额与数量、单价、运费算出的不一致");
    if (derived.stat_ton != q.i64(12) || derived.weight_ton != opt(q, 13) || derived.volume_m3 != opt(q, 14) ||
        derived.bag_weight_kg != opt(q, 15))
      bad("的统计重量或体积与数量算出的不一致");
    // The sums use the derived values, which were just shown to equal the stored ones.
    s.goods += derived.goods_amount;
    s.freight += derived.freight_amount;
    tons += derived.stat_ton;
  }
  return sums;
}

// Each order must have at least one line (an entry in sums), no more than kMaxOrderLines lines,
// and a sold_at already in normalised form. Its subtotal, freight_total and total_amount must
// equal the sums of its lines.
void check_orders(sqlite3* db) {
  Wide tons = 0, amounts = 0;
  auto sums = check_lines(db, tons);
  Stmt q = prepare(db, "SELECT id, order_no, sold_at, subtotal, freight_total, total_amount FROM orders");
  while (q.step()) {
    std::string where = "订单 " + q.text(1) + " ";
    auto it = sums.find(q.i64(0));
    if (it == sums.end()) refuse(where + "没有商品明细");
    const OrderSums& s = it->second;
    if (s.lines > kMaxOrderLines) refuse(where + "的商品明细超过 " + std::to_string(kMaxOrderLines) + " 条");
    std::string sold = q.text(2);
    // A sold_at that does not parse gives an empty optional, which compares unequal and is refused
    // in the same way as one that normalises to a different text.
    if (normalise_sold_at(sold) != sold) refuse(where + "的销售时间无效");
    if (s.goods != q.i64(3) || s.freight != q.i64(4) || s.goods + s.freight != q.i64(5))
      refuse(where + "的合计与商品明细不一致");
    amounts += q.i64(5);
  }
  // These bounds apply to the whole ledger, after every order and line has passed its own checks.
  if (amounts > kMaxLedgerSum) refuse("订单金额合计超出上限（最多 9 万亿元）");
  if (tons > kMaxLedgerSum) refuse("统计重量合计超出上限（最多 9 万亿吨）");
}

}  // namespace

// The order of the passes matters. The column pass fixes the types that later passes read with i64
// and text, and references are proven before check_lines relies on its joins.
void check_staged_rows(sqlite3* db) {
  check_columns(db);
  check_references(db);
  check_settings(db);
  check_orders(db);
}

}  // namespace ledger
