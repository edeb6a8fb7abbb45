#include "restore_sql.h"

#include <atomic>
#include <cstring>
#include <regex>
#include <set>

#include "api_error.h"
#include "dump.h"
#include "order_lines.h"
#include "schema.h"
#include "settings.h"

namespace ledger {
namespace {

bool known_table(const char* name) {
  if (!name) return false;
  for (const char* t : business_tables())
    if (std::strcmp(t, name) == 0) return true;
  return false;
}

bool is(const char* a, const char* b) { return a && std::strcmp(a, b) == 0; }

// Only CREATE TABLE of the known tables and INSERT into them get through,
// with the schema-table writes and UNIQUE indexes that CREATE TABLE makes
// itself (SQLite refuses those names to statements).
int authorize(void*, int action, const char* a, const char* b, const char* db, const char*) {
  if (db && !is(db, "main")) return SQLITE_DENY;
  switch (action) {
    case SQLITE_CREATE_TABLE: return known_table(a) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_INSERT: return known_table(a) || is(a, "sqlite_master") ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_CREATE_INDEX:
      return a && std::strncmp(a, "sqlite_autoindex_", 17) == 0 && known_table(b) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_UPDATE: return is(a, "sqlite_master") ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_READ: return known_table(a) || is(a, "sqlite_master") ? SQLITE_OK : SQLITE_DENY;
    default: return SQLITE_DENY;
  }
}

std::optional<int> schema_version(const std::string& sql) {
  static const std::regex line(R"(^[ \t]*-- schema_version:[ \t]*([0-9]+)[ \t]*$)");
  size_t pos = 0;
  // Only the header: comment lines before the first statement.
  while (pos < sql.size()) {
    size_t end = sql.find('\n', pos);
    if (end == std::string::npos) end = sql.size();
    std::string l = sql.substr(pos, end - pos);
    std::smatch m;
    if (std::regex_match(l, m, line)) {
      if (m[1].length() > 6) return std::nullopt;
      return std::stoi(m[1]);
    }
    auto first = l.find_first_not_of(" \t");
    if (first != std::string::npos && l.compare(first, 2, "--") != 0) break;
    pos = end + 1;
  }
  return std::nullopt;
}

std::int64_t count(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) throw DbError(sqlite3_errcode(db), sqlite3_errmsg(db));
  Stmt q(s, true);
  return q.step() ? q.i64(0) : 0;
}

void require_none(sqlite3* db, const char* sql, const std::string& message) {
  if (count(db, sql) != 0) throw invalid("SQL 备份内容无效：" + message);
}

std::vector<std::string> columns(sqlite3* db, const char* table) {
  std::vector<std::string> out;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?)", -1, &s, nullptr);
  Stmt q(s, true);
  q.bind(1, table);
  while (q.step()) out.push_back(q.text(0));
  return out;
}

void check_rows(sqlite3* db) {
  // Types of every stored figure, the enumerations, and the references.
  require_none(db,
               "SELECT COUNT(*) FROM customers WHERE typeof(id) <> 'integer' OR typeof(name) <> 'text' OR name = '' "
               "OR typeof(phone) <> 'text' OR typeof(address) <> 'text' OR typeof(notes) <> 'text'",
               "客户记录格式错误");
  require_none(db,
               "SELECT COUNT(*) FROM products WHERE typeof(id) <> 'integer' OR category NOT IN ('aggregate', "
               "'cement', 'brick') OR default_unit NOT IN ('ton', 'm3', 'vehicle', 'bag', 'piece')",
               "商品记录格式错误");
  require_none(db,
               "SELECT COUNT(*) FROM orders WHERE typeof(id) <> 'integer' OR status NOT IN ('draft', 'confirmed', "
               "'completed', 'cancelled') OR payment_status NOT IN ('paid', 'unpaid') OR typeof(subtotal) <> "
               "'integer' OR typeof(freight_total) <> 'integer' OR typeof(total_amount) <> 'integer' OR "
               "total_amount <> subtotal + freight_total OR sold_at NOT GLOB "
               "'[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]' OR order_no = ''",
               "订单记录格式错误");
  require_none(db,
               "SELECT COUNT(*) FROM order_items WHERE typeof(id) <> 'integer' OR typeof(quantity) <> 'integer' OR "
               "quantity <= 0 OR typeof(unit_price) <> 'integer' OR unit_price < 0 OR typeof(freight_amount) <> "
               "'integer' OR freight_amount < 0 OR typeof(line_amount) <> 'integer' OR typeof(goods_amount) <> "
               "'integer' OR typeof(stat_ton) <> 'integer' OR (vehicle_type IS NOT NULL AND vehicle_type NOT IN "
               "('large', 'small')) OR quantity_unit NOT IN ('ton', 'm3', 'vehicle', 'bag', 'piece')",
               "商品明细格式错误");
  require_none(db,
               "SELECT COUNT(*) FROM brick_specs WHERE product_code NOT IN ('RED_BRICK', 'CEMENT_BRICK') OR "
               "typeof(min_quantity) <> 'integer' OR min_quantity < 1 OR (max_quantity IS NOT NULL AND "
               "(typeof(max_quantity) <> 'integer' OR max_quantity < min_quantity)) OR typeof(unit_price) <> "
               "'integer' OR unit_price < 0 OR active NOT IN (0, 1)",
               "砖类价格区间格式错误");
  require_none(db,
               "SELECT (SELECT COUNT(*) FROM orders WHERE customer_id NOT IN (SELECT id FROM customers)) + (SELECT "
               "COUNT(*) FROM order_items WHERE order_id NOT IN (SELECT id FROM orders)) + (SELECT COUNT(*) FROM "
               "order_items WHERE product_id NOT IN (SELECT id FROM products))",
               "记录之间的引用不一致");
  require_none(db,
               "SELECT (SELECT COUNT(*) - COUNT(DISTINCT id) FROM customers) + (SELECT COUNT(*) - COUNT(DISTINCT id) "
               "FROM orders) + (SELECT COUNT(*) - COUNT(DISTINCT order_no) FROM orders) + (SELECT COUNT(*) - "
               "COUNT(DISTINCT id) FROM order_items) + (SELECT COUNT(*) - COUNT(DISTINCT id) FROM products) + "
               "(SELECT COUNT(*) - COUNT(DISTINCT code) FROM products)",
               "记录编号重复");
  if (count(db, "SELECT COUNT(*) FROM settings WHERE id = 1") != 1 || count(db, "SELECT COUNT(*) FROM settings") != 1)
    throw invalid("SQL 备份内容无效：缺少系统设置");

  // Each line's mode must fit its category, as the service would have checked.
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT category, sale_mode, quantity_unit FROM order_items GROUP BY 1, 2, 3", -1, &s, nullptr);
  Stmt q(s, true);
  while (q.step()) {
    const SaleMode* m = find_sale_mode(q.text(0), q.text(1));
    if (!m || q.text(2) != m->unit) throw invalid("SQL 备份内容无效：商品明细的销售方式与类别不符");
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT app_title, logo_data_url, menu_icons_json, registration_open, registration_limit FROM "
                     "settings",
                     -1, &st, nullptr);
  Stmt set(st, true);
  if (set.step()) {
    if (set.column_type(0) != SQLITE_TEXT || set.column_type(1) != SQLITE_TEXT || set.column_type(2) != SQLITE_TEXT ||
        set.column_type(3) != SQLITE_INTEGER || set.column_type(4) != SQLITE_INTEGER)
      throw invalid("SQL 备份内容无效：系统设置格式错误");
    try {
      validate_settings({{"app_title", set.text(0)},
                         {"logo_data_url", set.text(1)},
                         {"menu_icons_json", set.text(2)},
                         {"registration_open", set.i64(3) != 0},
                         {"registration_limit", set.i64(4)}});
    } catch (const ApiError& e) {
      throw invalid(std::string("SQL 备份内容无效：") + e.what());
    }
    if (set.i64(3) != 0 && set.i64(3) != 1) throw invalid("SQL 备份内容无效：系统设置格式错误");
  }
}

}  // namespace

StagedDump::StagedDump(const std::string& sql) {
  if (sql.compare(0, std::strlen(kDumpMarker), kDumpMarker) != 0)
    throw invalid("这不是本系统生成的 SQL 备份文件");
  auto version = schema_version(sql);
  if (!version) throw invalid("SQL 备份缺少版本信息");
  if (*version != kSchemaVersion) throw invalid("不支持的 SQL 备份版本：" + std::to_string(*version));

  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open the staging database");
  sqlite3_exec(db_, "PRAGMA foreign_keys=OFF", nullptr, nullptr, nullptr);
  sqlite3_set_authorizer(db_, authorize, nullptr);

  const char* tail = sql.c_str();
  const char* end = tail + sql.size();
  size_t statements = 0;
  while (tail < end) {
    sqlite3_stmt* s = nullptr;
    const char* next = nullptr;
    // Including the terminator spares SQLite a copy of the rest of the text.
    int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail + 1), &s, &next);
    if (rc != SQLITE_OK) {
      std::string why = rc == SQLITE_AUTH ? "包含不允许的语句" : "无法解析";
      throw invalid("SQL 备份内容无效：第 " + std::to_string(statements + 1) + " 条语句" + why);
    }
    if (!s) break;  // only comments or blanks remain
    Stmt q(s, true);
    if (sqlite3_stmt_readonly(s)) throw invalid("SQL 备份内容无效：包含不允许的语句");
    try {
      q.run();
    } catch (const DbError&) {
      throw invalid("SQL 备份内容无效：第 " + std::to_string(statements + 1) + " 条语句执行失败");
    }
    ++statements;
    tail = next;
  }
  sqlite3_set_authorizer(db_, nullptr, nullptr);

  for (const char* t : business_tables())
    if (columns(db_, t).empty()) throw invalid(std::string("SQL 备份缺少数据表：") + t);
  check_rows(db_);
}

StagedDump::~StagedDump() {
  if (db_) sqlite3_close(db_);
}

nlohmann::json StagedDump::replace_into(Connection& live) {
  for (const char* t : business_tables())
    if (columns(db_, t) != columns(live.raw(), t)) throw invalid(std::string("SQL 备份的数据表结构不符：") + t);
  live.exec_script(
      "DELETE FROM order_items; DELETE FROM orders; DELETE FROM customers; DELETE FROM brick_specs; "
      "DELETE FROM product_specs; DELETE FROM products; DELETE FROM settings; DELETE FROM operation_logs;");
  for (const char* t : business_tables()) {
    // Table names come from the fixed list; the columns are equal in order.
    size_t n = columns(live.raw(), t).size();
    std::string insert = std::string("INSERT INTO ") + t + " VALUES (";
    for (size_t i = 0; i < n; ++i) insert += i ? ", ?" : "?";
    insert += ")";
    Stmt to = live.prepare_uncached(insert);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, (std::string("SELECT * FROM ") + t + " ORDER BY id").c_str(), -1, &s, nullptr);
    Stmt from(s, true);
    while (from.step()) {
      for (size_t i = 0; i < n; ++i)
        sqlite3_bind_value(to.raw(), static_cast<int>(i + 1), sqlite3_column_value(s, static_cast<int>(i)));
      to.run();
      sqlite3_reset(to.raw());
    }
  }
  return {
      {"orders", count(live.raw(), "SELECT COUNT(*) FROM orders")},
      {"customers", count(live.raw(), "SELECT COUNT(*) FROM customers")},
      {"items", count(live.raw(), "SELECT COUNT(*) FROM order_items")},
      {"brick_specs", count(live.raw(), "SELECT COUNT(*) FROM brick_specs")},
  };
}

}  // namespace ledger
