/*
 * Wraps the SQLite C API for this service. A Stmt either borrows a statement cached by its
 * Connection, which it resets when destroyed, or owns an uncached one, which it finalizes. Each
 * Connection opens in WAL mode with full sync and foreign keys on. Database keeps one writer and a
 * pool of reading connections, handed out through Lease objects.
 */
#include "db.h"

namespace ledger {
namespace {

// Uses the connection's message when there is a handle; otherwise only the code's generic text is
// available.
[[noreturn]] void fail(sqlite3* db, int rc) {
  throw DbError(rc, std::string("sqlite: ") + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)),
                db ? sqlite3_system_errno(db) : 0);
}

void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) fail(db, rc);
}

}  // namespace

// A cached statement is reset and unbound here so the next prepare() of the same text starts
// clean. A moved-from Stmt has a null handle and does nothing.
Stmt::~Stmt() {
  if (s_ && owned_) {
    sqlite3_finalize(s_);
  } else if (s_) {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
}

Stmt& Stmt::bind(int i, std::int64_t v) {
  check(sqlite3_db_handle(s_), sqlite3_bind_int64(s_, i, v));
  return *this;
}
Stmt& Stmt::bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed string may go away right after
  // binding.
  check(sqlite3_db_handle(s_),
        sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Stmt& Stmt::bind(int i, std::nullptr_t) {
  check(sqlite3_db_handle(s_), sqlite3_bind_null(s_, i));
  return *this;
}

int Stmt::index(const char* name) const {
  int i = sqlite3_bind_parameter_index(s_, name);
  // SQLite reports an unknown parameter name as index 0, which is turned into a thrown range
  // error.
  if (i == 0) throw DbError(SQLITE_RANGE, std::string("sqlite: no parameter ") + name);
  return i;
}

bool Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Every other result code throws, including busy after the timeout runs out.
  fail(sqlite3_db_handle(s_), rc);
}

void Stmt::run() {
  while (step()) {
  }
}

bool Stmt::null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
std::int64_t Stmt::i64(int col) const { return sqlite3_column_int64(s_, col); }
std::optional<std::int64_t> Stmt::opt_i64(int col) const {
  if (null(col)) return std::nullopt;
  return i64(col);
}
std::string Stmt::text(int col) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  // A NULL column yields an empty string. The byte count keeps embedded NULs that strlen would
  // cut.
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
}
std::optional<std::string> Stmt::opt_text(int col) const {
  if (null(col)) return std::nullopt;
  return text(col);
}
int Stmt::column_count() const { return sqlite3_column_count(s_); }
int Stmt::column_type(int col) const { return sqlite3_column_type(s_, col); }
const char* Stmt::column_name(int col) const { return sqlite3_column_name(s_, col); }

Connection::Connection(const std::filesystem::path& file) {
  // NOMUTEX means a connection must be used by one thread at a time.
  int rc = sqlite3_open_v2(file.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError(rc, "cannot open " + file.string() + ": " + msg);
  }
  sqlite3_extended_result_codes(db_, 1);
  // Waits up to 10 seconds for a lock before a statement fails as busy.
  sqlite3_busy_timeout(db_, 10000);
  exec_script(
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=FULL;"
      "PRAGMA foreign_keys=ON;");
}

Connection::~Connection() {
  // Cached statements are finalized first; SQLite will not fully close a connection that still has
  // statements.
  for (auto& [_, s] : cache_) sqlite3_finalize(s);
  sqlite3_close(db_);
}

// The cache key is the text pointer, not its contents, so sql must live as long as the connection,
// as string literals do.
Stmt Connection::prepare(const char* sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) return Stmt(it->second);
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc);
  cache_.emplace(sql, s);
  return Stmt(s);
}

Stmt Connection::prepare_uncached(const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc);
  return Stmt(s, true);
}

void Connection::exec_script(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DbError(rc, "sqlite: " + msg, sqlite3_system_errno(db_));
  }
}

std::optional<std::string> Connection::first_damage() {
  // quick_check(1) reports at most one problem. Line breaks are flattened so it fits on one line.
  Stmt q = prepare_uncached("PRAGMA quick_check(1)");
  if (!q.step()) return "no answer";
  std::string first = q.text(0);
  if (first == "ok") return std::nullopt;
  for (char& ch : first)
    if (ch == '\n' || ch == '\r') ch = ' ';
  return first;
}

// The cheapest real read, enough to start the read transaction's snapshot.
void Connection::fix_snapshot() { prepare("SELECT count(*) FROM sqlite_schema").run(); }

std::int64_t Connection::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }

Database::Database(std::filesystem::path file)
    : file_(std::move(file)), writer_(std::make_unique<Connection>(file_)) {}

// Reuses the most recently returned reader. A new one is opened outside the pool lock, so the pool
// grows to the peak number of concurrent readers.
Database::Lease::Lease(Database& d) : db(d) {
  {
    std::lock_guard lock(db.pool_mutex_);
    if (!db.pool_.empty()) {
      conn = std::move(db.pool_.back());
      db.pool_.pop_back();
    }
  }
  if (!conn) conn = std::make_unique<Connection>(db.file_);
}

Database::Lease::~Lease() {
  std::lock_guard lock(db.pool_mutex_);
  db.pool_.push_back(std::move(conn));
}

}  // namespace ledger
