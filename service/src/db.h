// Thin SQLite layer: cached prepared statements, a pool of reading
// connections and one writer that runs each change as one transaction.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ledger {

struct DbError : std::runtime_error {
  int code;
  int system_errno;  // of the failed file operation, if any (ENOSPC…)
  DbError(int c, const std::string& what, int sys = 0) : std::runtime_error(what), code(c), system_errno(sys) {}
};

// A borrowed, cached statement; it is reset and unbound when it goes away.
class Stmt {
 public:
  explicit Stmt(sqlite3_stmt* s, bool owned = false) : s_(s), owned_(owned) {}
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt(Stmt&& o) noexcept : s_(o.s_), owned_(o.owned_) { o.s_ = nullptr; }
  ~Stmt();

  Stmt& bind(int i, std::int64_t v);
  Stmt& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
  Stmt& bind(int i, bool v) { return bind(i, static_cast<std::int64_t>(v ? 1 : 0)); }
  Stmt& bind(int i, std::string_view v);
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, std::nullptr_t);
  template <class T>
  Stmt& bind(int i, const std::optional<T>& v) {
    return v ? bind(i, *v) : bind(i, nullptr);
  }
  // By name (":name"), for statements too wide to count places in.
  template <class T>
  Stmt& bind(const char* name, const T& v) {
    return bind(index(name), v);
  }
  template <class... A>
  Stmt& bind_all(const A&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  bool step();  // true while a row is available
  void run();   // steps to the end
  bool null(int col) const;
  std::int64_t i64(int col) const;
  std::optional<std::int64_t> opt_i64(int col) const;
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  int column_count() const;
  int column_type(int col) const;
  const char* column_name(int col) const;
  sqlite3_stmt* raw() const { return s_; }

 private:
  int index(const char* name) const;  // throws for a name the statement lacks

  sqlite3_stmt* s_;
  bool owned_;  // finalized rather than reset
};

class Connection {
 public:
  explicit Connection(const std::filesystem::path& file);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Stmt prepare(const char* sql);
  // For text assembled from fixed table names only; not cached.
  Stmt prepare_uncached(const std::string& sql);
  template <class... A>
  Stmt query(const char* sql, const A&... args) {
    Stmt s = prepare(sql);
    s.bind_all(args...);
    return s;
  }
  template <class... A>
  void exec(const char* sql, const A&... args) {
    query(sql, args...).run();
  }
  void exec_script(const char* sql);  // trusted, fixed text only
  // The first problem PRAGMA quick_check finds, or nothing for a sound file.
  std::optional<std::string> first_damage();
  // Inside a transaction: takes its snapshot now rather than at its first real read.
  void fix_snapshot();
  std::int64_t last_insert_id() const;
  int changes() const;
  sqlite3* raw() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

class Database {
 public:
  explicit Database(std::filesystem::path file);

  // A consistent snapshot for reading.
  template <class F>
  auto read(F&& f) {
    Lease lease(*this);
    Tx tx(*lease.conn, "BEGIN");
    if constexpr (std::is_void_v<decltype(f(*lease.conn))>) {
      f(*lease.conn);
      tx.commit();
    } else {
      auto result = f(*lease.conn);
      tx.commit();
      return result;
    }
  }

  // One snapshot read through two connections, so that two halves of one
  // answer can be built at once: both read transactions begin, and are fixed
  // by a first read, while the writer's lock keeps any change from committing.
  template <class F>
  auto read_pair(F&& f) {
    Lease first(*this), second(*this);
    std::optional<Tx> a, b;
    {
      std::lock_guard lock(write_mutex_);
      a.emplace(*first.conn, "BEGIN");
      first.conn->fix_snapshot();
      b.emplace(*second.conn, "BEGIN");
      second.conn->fix_snapshot();
    }
    if constexpr (std::is_void_v<decltype(f(*first.conn, *second.conn))>) {
      f(*first.conn, *second.conn);
      a->commit();
      b->commit();
    } else {
      auto result = f(*first.conn, *second.conn);
      a->commit();
      b->commit();
      return result;
    }
  }

  // One writer at a time; the change commits when `f` returns normally.
  // `business` false marks changes (sessions) that leave the ledger as it was.
  template <class F>
  auto write(F&& f, bool business = true) {
    std::lock_guard lock(write_mutex_);
    Tx tx(*writer_, "BEGIN IMMEDIATE");
    if constexpr (std::is_void_v<decltype(f(*writer_))>) {
      f(*writer_);
      tx.commit();
      if (business) ++generation_;
    } else {
      auto result = f(*writer_);
      tx.commit();
      if (business) ++generation_;
      return result;
    }
  }

  // Grows by one on every committed write.
  std::uint64_t generation() const { return generation_.load(); }
  const std::filesystem::path& file() const { return file_; }

 private:
  struct Tx {
    Connection& c;
    bool done = false;
    Tx(Connection& conn, const char* begin) : c(conn) { c.exec(begin); }
    void commit() {
      c.exec("COMMIT");
      done = true;
    }
    ~Tx() {
      if (!done) sqlite3_exec(c.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
  };
  struct Lease {
    Database& db;
    std::unique_ptr<Connection> conn;
    explicit Lease(Database& d);
    ~Lease();
  };

  std::filesystem::path file_;
  std::unique_ptr<Connection> writer_;
  std::mutex write_mutex_;
  std::mutex pool_mutex_;
  std::vector<std::unique_ptr<Connection>> pool_;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace ledger
