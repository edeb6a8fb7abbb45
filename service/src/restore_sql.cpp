/*
 * Loads an SQL dump into a private in-memory SQLite database, checks it there, then copies it over
 * the live tables. The StagedDump constructor checks the marker and the header version and creates
 * the business tables from the schema. It then walks the dump one statement at a time. A CREATE
 * TABLE must match the schema text exactly and is skipped; any other statement is compiled under
 * an authorizer that permits only inserts into the business tables of main. Once every table has
 * been seen, check_staged_rows validates the rows. replace_into compares column lists, deletes the
 * live business rows and copies the staged rows table by table.
 */
#include "restore_sql.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <regex>
#include <set>

#include "api_error.h"
#include "dump.h"
#include "restore_checks.h"
#include "schema.h"

namespace ledger {
namespace {

bool known_table(const char* name) {
  if (!name) return false;
  for (const char* t : business_tables())
    if (std::strcmp(t, name) == 0) return true;
  return false;
}

// The tables exist already, made from our own schema: a dump may only add
// rows to them. Function calls are refused wherever they stand.
int authorize(void*, int action, const char* a, const char*, const char* db, const char*) {
  if (action == SQLITE_INSERT && known_table(a) && db && std::strcmp(db, "main") == 0) return SQLITE_OK;
  return SQLITE_DENY;
}

std::optional<int> dump_version(std::string_view sql) {
  // Only a line made of the version comment alone matches; for example "-- schema_version: 3"
  // gives 3.
  static const std::regex line(R"(^[ \t]*-- schema_version:[ \t]*([0-9]+)[ \t]*$)");
  size_t pos = 0;
  // Only the header: comment lines before the first statement.
  while (pos < sql.size()) {
    size_t end = sql.find('\n', pos);
    if (end == std::string::npos) end = sql.size();
    std::string l(sql.substr(pos, end - pos));
    std::smatch m;
    if (std::regex_match(l, m, line)) {
      // More than six digits gives no version, which also keeps std::stoi from overflowing.
      if (m[1].length() > 6) return std::nullopt;
      return std::stoi(m[1]);
    }
    auto first = l.find_first_not_of(" \t");
    // Blank lines and comment lines continue the header; the first other line ends it.
    if (first != std::string::npos && l.compare(first, 2, "--") != 0) break;
    pos = end + 1;
  }
  return std::nullopt;
}

// Past blanks and comments, to where the next statement starts.
const char* skip_blank(const char* p, const char* end) {
  while (p < end) {
    if (std::isspace(static_cast<unsigned char>(*p))) {
      ++p;
    } else if (end - p >= 2 && p[0] == '-' && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
      // An unterminated block comment runs to the end of the text.
      const char* close = static_cast<const char*>(memmem(p + 2, end - p - 2, "*/", 2));
      p = close ? close + 2 : end;
    } else {
      break;
    }
  }
  return p;
}

// A CREATE TABLE of a dump must be one of ours word for word; answers the
// end of the statement, or nullptr.
const char* match_create_table(const char* p, const char* end, const char*& table) {
  // Compares bytes with the schema text, allowing only whitespace before the ';'. A statement that
  // differs even in spacing or case falls through to the refusal of any other CREATE TABLE.
  for (const char* t : business_tables()) {
    const char* sql = business_table_sql(t);
    size_t n = std::strlen(sql);
    if (static_cast<size_t>(end - p) < n || std::memcmp(p, sql, n) != 0) continue;
    const char* q = p + n;
    while (q < end && std::isspace(static_cast<unsigned char>(*q))) ++q;
    if (q < end && *q == ';') {
      table = t;
      return q + 1;
    }
  }
  return nullptr;
}

[[noreturn]] void refuse_statement(size_t number, const char* why) {
  throw invalid("SQL 备份内容无效：第 " + std::to_string(number) + " 条语句" + why);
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

std::int64_t count(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) throw DbError(sqlite3_errcode(db), sqlite3_errmsg(db));
  Stmt q(s, true);
  return q.step() ? q.i64(0) : 0;
}

}  // namespace

// The marker must open the text, and the header version must equal kDumpVersion, before any SQL is
// run.
StagedDump::StagedDump(const std::string& sql) {
  if (sql.compare(0, std::strlen(kDumpMarker), kDumpMarker) != 0) throw invalid("这不是本系统生成的 SQL 备份文件");
  auto version = dump_version(sql);
  if (!version) throw invalid("SQL 备份缺少版本信息");
  if (*version != kDumpVersion) throw invalid("不支持的 SQL 备份版本：" + std::to_string(*version));

  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open the staging database");
  // Foreign keys are off so rows may arrive in any order; references are checked afterwards by
  // check_references.
  sqlite3_exec(db_, "PRAGMA foreign_keys=OFF", nullptr, nullptr, nullptr);
  for (const char* t : business_tables()) sqlite3_exec(db_, business_table_sql(t), nullptr, nullptr, nullptr);
  sqlite3_set_authorizer(db_, authorize, nullptr);

  std::set<std::string> created;
  const char* p = sql.data();
  const char* end = p + sql.size();
  size_t statements = 0;
  while ((p = skip_blank(p, end)) < end) {
    ++statements;
    const char* table = nullptr;
    if (const char* next = match_create_table(p, end, table)) {
      if (!created.insert(table).second) refuse_statement(statements, "重复创建数据表");
      p = next;
      continue;
    }
    // Any other CREATE TABLE is refused outright; the authorizer would also deny it.
    if (end - p > 13 && strncasecmp(p, "CREATE TABLE ", 13) == 0) refuse_statement(statements, "的数据表结构与本系统不符");
    sqlite3_stmt* s = nullptr;
    const char* next = nullptr;
    // Including the terminator spares SQLite a copy of the rest of the text.
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(std::min<size_t>(end - p + 1, INT32_MAX)), &s, &next);
    // SQLITE_AUTH means the authorizer denied an action; any other error means the text does not
    // compile.
    if (rc != SQLITE_OK) refuse_statement(statements, rc == SQLITE_AUTH ? "包含不允许的语句" : "无法解析");
    // A null statement means only blanks or comments remained.
    if (!s) break;
    Stmt q(s, true);
    try {
      q.run();
    } catch (const DbError&) {
      refuse_statement(statements, "执行失败");
    }
    p = next;
  }
  // The authorizer is removed before the checks, which need to read the tables.
  sqlite3_set_authorizer(db_, nullptr, nullptr);

  for (const char* t : business_tables())
    if (!created.count(t)) throw invalid(std::string("SQL 备份缺少数据表：") + t);
  check_staged_rows(db_);
}

StagedDump::~StagedDump() {
  if (db_) sqlite3_close(db_);
}

nlohmann::json StagedDump::replace_into(Connection& live) {
  // Columns are compared by name and order, because the copy below binds values by position.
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
    // ORDER BY id copies rows in id order and keeps their ids, which carry the references between
    // tables.
    sqlite3_prepare_v2(db_, (std::string("SELECT * FROM ") + t + " ORDER BY id").c_str(), -1, &s, nullptr);
    Stmt from(s, true);
    while (from.step()) {
      for (size_t i = 0; i < n; ++i)
        sqlite3_bind_value(to.raw(), static_cast<int>(i + 1), sqlite3_column_value(s, static_cast<int>(i)));
      to.run();
      // The reset lets the statement run again for the next row; every parameter is rebound before
      // that run.
      sqlite3_reset(to.raw());
    }
  }
  // Counts are read back from the live tables after the copy.
  return {
      {"orders", count(live.raw(), "SELECT COUNT(*) FROM orders")},
      {"customers", count(live.raw(), "SELECT COUNT(*) FROM customers")},
      {"items", count(live.raw(), "SELECT COUNT(*) FROM order_items")},
      {"brick_specs", count(live.raw(), "SELECT COUNT(*) FROM brick_specs")},
  };
}

}  // namespace ledger
