#include "dump.h"

#include <cstring>

#include "digest.h"
#include "schema.h"

namespace ledger {
namespace {

void append_text_literal(std::string& out, const char* p, size_t n) {
  // A NUL would end the statement for any reader, so such texts go as hex.
  if (std::memchr(p, '\0', n)) {
    static const char* digits = "0123456789ABCDEF";
    out += "CAST(X'";
    for (size_t i = 0; i < n; ++i) {
      auto b = static_cast<unsigned char>(p[i]);
      out += digits[b >> 4];
      out += digits[b & 15];
    }
    out += "' AS TEXT)";
    return;
  }
  out += '\'';
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '\'') out += '\'';
    out += p[i];
  }
  out += '\'';
}

void dump_table(Connection& c, const char* table, std::string& out) {
  out += business_table_sql(table);
  out += ";\n";
  // Table names come from the fixed list, never from outside.
  std::string select = std::string("SELECT * FROM ") + table + " ORDER BY id";
  Stmt q = c.prepare_uncached(select);
  sqlite3_stmt* raw = q.raw();
  std::string head = std::string("INSERT INTO ") + table + " (";
  int n = q.column_count();
  for (int i = 0; i < n; ++i) head += (i ? ", " : "") + std::string(q.column_name(i));
  head += ") VALUES (";
  while (q.step()) {
    out += head;
    for (int i = 0; i < n; ++i) {
      if (i) out += ", ";
      switch (q.column_type(i)) {
        case SQLITE_NULL: out += "NULL"; break;
        case SQLITE_INTEGER: out += std::to_string(q.i64(i)); break;
        case SQLITE_FLOAT: out += std::to_string(sqlite3_column_double(raw, i)); break;
        default: {
          auto p = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
          append_text_literal(out, p ? p : "", static_cast<size_t>(sqlite3_column_bytes(raw, i)));
        }
      }
    }
    out += ");\n";
  }
}

}  // namespace

Dump dump_ledger(Connection& c, const std::string& generated_at) {
  std::string body;
  body.reserve(1 << 20);
  for (const char* t : business_tables()) dump_table(c, t, body);
  Dump d;
  d.revision = sha256_hex(body);
  d.sql = std::string(kDumpMarker) + "-- schema_version: " + std::to_string(kDumpVersion) + "\n-- revision: " +
          d.revision + "\n-- generated_at: " + generated_at + "\n" + body;
  return d;
}

std::string last_change_compact(Connection& c) {
  std::string when;
  Stmt q = c.query(
      "SELECT MAX(t) FROM (SELECT MAX(created_at) AS t FROM operation_logs UNION ALL SELECT value FROM "
      "service_state WHERE key = 'created_at')");
  if (q.step() && !q.null(0)) when = q.text(0);
  std::string digits;
  for (char ch : when.substr(0, 19))
    if (ch >= '0' && ch <= '9') digits += ch;
  if (digits.size() != 14) return "00000000-000000";
  return digits.substr(0, 8) + "-" + digits.substr(8);
}

}  // namespace ledger
