/*
 * Writes the business tables as a replayable SQL script: each table's CREATE statement, then one
 * INSERT per row in id order. dump_ledger writes a header with a zero placeholder for the revision
 * and then appends every table. It then hashes everything after the header with SHA-256 and writes
 * the hash over the placeholder, so the revision does not depend on generated_at.
 * expected_dump_size sizes the buffer ahead of time, and backup_file_stem names a backup file from
 * the latest change time and the revision.
 */
#include "dump.h"

#include <atomic>
#include <charconv>
#include <cstring>

#include "digest.h"
#include "large_text.h"
#include "schema.h"

namespace ledger {
namespace {

void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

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
  const char* end = p + n;
  // Each quote is doubled, so O'Brien becomes 'O''Brien'.
  while (const char* quote = static_cast<const char*>(std::memchr(p, '\'', end - p))) {
    out.append(p, quote + 1);
    out += '\'';
    p = quote + 1;
  }
  out.append(p, end);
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
  // Column names come from the SELECT itself, so the INSERT lists exactly the columns the table
  // has now.
  for (int i = 0; i < n; ++i) head += (i ? ", " : "") + std::string(q.column_name(i));
  head += ") VALUES (";
  while (q.step()) {
    out += head;
    for (int i = 0; i < n; ++i) {
      if (i) out += ", ";
      switch (sqlite3_column_type(raw, i)) {
        case SQLITE_NULL: out += "NULL"; break;
        case SQLITE_INTEGER: append_int(out, sqlite3_column_int64(raw, i)); break;
        case SQLITE_FLOAT: out += std::to_string(sqlite3_column_double(raw, i)); break;
        // Any type not matched above is written through its text bytes as a quoted literal.
        default: {
          auto p = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
          append_text_literal(out, p ? p : "", static_cast<size_t>(sqlite3_column_bytes(raw, i)));
        }
      }
    }
    out += ");\n";
  }
}

// The last dump's size: the next one is about as large.
std::atomic<size_t> size_hint{0};

}  // namespace

size_t expected_dump_size(Connection& c) {
  // The last size plus 1/32 plus 64 KiB. For example, 3,200,000 bytes gives
  // 3,200,000+100,000+65,536 = 3,365,536.
  if (size_t last = size_hint.load()) return last + last / 32 + (64 << 10);
  std::int64_t pages = 0, page_size = 0;
  {
    Stmt q = c.prepare("PRAGMA page_count");
    if (q.step()) pages = q.i64(0);
  }
  {
    Stmt q = c.prepare("PRAGMA page_size");
    if (q.step()) page_size = q.i64(0);
  }
  // Without an earlier dump, the size is estimated from the file. For example, 1000 pages of 4096
  // bytes gives 4,096,000×3+65,536 = 12,353,536.
  return static_cast<size_t>(pages * page_size) * 3 + (64 << 10);  // dumps run ~2.8× the file
}

Dump dump_ledger(Connection& c, const std::string& generated_at, std::string out) {
  // The header names the revision of what follows it, so it is written with
  // room for the revision, which goes in once the rest is hashed.
  out.clear();
  reserve_large(out, expected_dump_size(c));
  out += kDumpMarker;
  out += "-- schema_version: " + std::to_string(kDumpVersion) + "\n-- revision: ";
  size_t revision_at = out.size();
  // Sixty-four characters match a SHA-256 hex digest, so the replace below keeps the length and
  // every offset unchanged.
  out.append(64, '0');
  out += "\n-- generated_at: " + generated_at + "\n";
  size_t body_at = out.size();
  for (const char* t : business_tables()) dump_table(c, t, out);
  size_hint = out.size();

  Dump d;
  // Only the table statements from body_at onward are hashed; the marker, version, revision and
  // time are not.
  d.revision = sha256_hex(std::string_view(out).substr(body_at));
  out.replace(revision_at, d.revision.size(), d.revision);
  d.sql = std::move(out);
  return d;
}

std::string backup_file_stem(Connection& c, const std::string& revision) {
  std::string when;
  // MAX over the newest log time and the creation time takes the later one, compared as text.
  Stmt q = c.query(
      "SELECT MAX(t) FROM (SELECT MAX(created_at) AS t FROM operation_logs UNION ALL SELECT value FROM "
      "service_state WHERE key = 'created_at')");
  if (q.step() && !q.null(0)) when = q.text(0);
  std::string digits;
  for (char ch : when.substr(0, 19))
    if (ch >= '0' && ch <= '9') digits += ch;
  // Only the digits of the first 19 characters are kept, and they must come to exactly 14 (date
  // then time); otherwise zeros stand in.
  if (digits.size() != 14) digits.assign(14, '0');
  return "ledger-" + digits.substr(0, 8) + "-" + digits.substr(8) + "-" + revision.substr(0, kFileStemRevisionDigits);
}

}  // namespace ledger
