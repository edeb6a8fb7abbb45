#include "backup.h"

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "aggregates.h"
#include "answer_encoding.h"
#include "api_error.h"
#include "body_member.h"
#include "bundle_text.h"
#include "catalogue.h"
#include "clock.h"
#include "customers.h"
#include "dump.h"
#include "json_input.h"
#include "orders_store.h"
#include "restore_excel.h"
#include "restore_sql.h"
#include "settings.h"
#include "snapshots.h"
#include "workbook.h"

namespace ledger {
namespace {

// The dump of one generation of the ledger, and the bundle's answer once one
// was asked for; both are texts, built once and shared by every request.
struct Snapshot {
  std::uint64_t generation = 0;
  std::string revision, stem;
  std::shared_ptr<std::string> sql;
  std::shared_ptr<std::string> bundle;  // null until asked for
};

class SnapshotCache {
 public:
  // The current generation's snapshot, with the bundle when `with_bundle`,
  // unless `unchanged` says the asker already holds its revision.
  std::shared_ptr<const Snapshot> get(Services& s, bool with_bundle,
                                      const std::function<bool(const std::string&)>& unchanged) {
    std::lock_guard build(build_mutex_);  // one build at a time; the others then share it
    auto ready = [&](const std::shared_ptr<const Snapshot>& c) {
      return c && c->generation == s.db.generation() &&
             (!with_bundle || c->bundle || unchanged(c->revision));
    };
    {
      std::lock_guard lock(mutex_);
      if (ready(cached_)) return cached_;
    }
    auto fresh = std::make_shared<Snapshot>();
    // The generation is read before the snapshot, so what is cached is never older than its key.
    fresh->generation = s.db.generation();
    std::string generated_at = beijing_iso(now_seconds());
    if (with_bundle) {
      s.db.read_pair([&](Connection& a, Connection& b) { build_both(*fresh, a, b, generated_at, unchanged); });
    } else {
      s.db.read([&](Connection& c) {
        Dump d = dump_ledger(c, generated_at, std::move(spare_sql_));
        std::string stem = backup_file_stem(c, d.revision);
        keep_dump(*fresh, std::move(stem), std::move(d));
      });
    }
    std::shared_ptr<const Snapshot> old;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(cached_, fresh);
    }
    // The last state's texts, once no answer is sending them, hold the next.
    if (old && old.use_count() == 1) {
      if (old->sql && old->sql.use_count() == 1) spare_sql_ = std::move(*old->sql);
      if (old->bundle && old->bundle.use_count() == 1) spare_bundle_ = std::move(*old->bundle);
    }
    return fresh;
  }

 private:
  void keep_dump(Snapshot& fresh, std::string stem, Dump d) {
    fresh.revision = d.revision;
    fresh.stem = std::move(stem);
    fresh.sql = std::make_shared<std::string>(std::move(d.sql));
  }

  // The dump through `a` while the data is written through `b`, both of one
  // snapshot; the data is dropped half-way when the asker holds the revision.
  void build_both(Snapshot& fresh, Connection& a, Connection& b, const std::string& generated_at,
                  const std::function<bool(const std::string&)>& unchanged) {
    std::optional<BundleText> data;
    std::exception_ptr failed;
    std::thread writer([&] {
      try {
        data.emplace(b, generated_at, std::move(spare_bundle_));
      } catch (...) {
        failed = std::current_exception();
      }
    });
    // Whatever happens here, the writer is done with `b` before its snapshot ends.
    struct Joined {
      std::thread& writer;
      Connection& b;
      void wait(bool cut) {
        if (!writer.joinable()) return;
        if (cut) sqlite3_interrupt(b.raw());
        writer.join();
      }
      ~Joined() { wait(true); }
    } joined{writer, b};
    Dump d = dump_ledger(a, generated_at, std::move(spare_sql_));
    bool held = unchanged(d.revision);
    joined.wait(held);
    // Each stem is taken before the dump moves on.
    if (held) {
      std::string stem = backup_file_stem(a, d.revision);
      keep_dump(fresh, std::move(stem), std::move(d));
      return;
    }
    if (failed) std::rethrow_exception(failed);
    std::string stem = data->file_stem(d.revision);
    fresh.bundle = std::make_shared<std::string>(std::move(*data).finish(d));
    keep_dump(fresh, std::move(stem), std::move(d));
  }

  std::mutex mutex_, build_mutex_;
  std::shared_ptr<const Snapshot> cached_;
  std::string spare_sql_, spare_bundle_;  // guarded by build_mutex_
};

// Whether an If-None-Match list names `revision` (quoted or bare, weak or not).
bool etag_matches(const std::string& if_none_match, const std::string& revision) {
  size_t pos = 0;
  while (pos < if_none_match.size()) {
    size_t end = if_none_match.find(',', pos);
    if (end == std::string::npos) end = if_none_match.size();
    std::string tag = trim(if_none_match.substr(pos, end - pos));
    if (tag == "*") return true;
    if (tag.rfind("W/", 0) == 0) tag = tag.substr(2);
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') tag = tag.substr(1, tag.size() - 2);
    if (!tag.empty() && tag == revision) return true;
    pos = end + 1;
  }
  return false;
}

std::string content_disposition(const std::string& name) {
  // Names here are ASCII, so both forms carry the same text.
  return "attachment; filename=\"" + name + "\"; filename*=UTF-8''" + name;
}

// Writes a protection snapshot of the state about to be replaced.
void protect(Services& s, Connection& c) {
  Dump d = dump_ledger(c, beijing_iso(now_seconds()));
  try {
    write_snapshot(s.options.data_dir, d.revision, d.sql);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "restore refused: %s\n", e.what());
    throw ApiError(500, "SNAPSHOT_FAILED", "无法写入恢复前保护快照，恢复已取消");
  }
}

}  // namespace

void register_backup_routes(Router& r, Services& s) {
  auto cache = std::make_shared<SnapshotCache>();

  // The revision is the entity tag: a client that holds it gets 304 and no body.
  auto answer = [&s, cache](ApiRequest& req, HttpResponse& res, bool bundle) {
    std::string held = req.http.headers.get("If-None-Match");
    auto unchanged = [&](const std::string& revision) { return !held.empty() && etag_matches(held, revision); };
    auto snap = cache->get(s, bundle, unchanged);
    res.set_header("ETag", "\"" + snap->revision + "\"");
    res.set_header("Cache-Control", "no-store");
    if (unchanged(snap->revision)) {
      res.status = 304;
      return;
    }
    if (bundle) {
      // The backup pass asks for it packed, and unpacks it as it reads.
      res.set_header("Vary", "Accept");
      if (wants_gzip_file(req.http.headers.get("Accept"))) send_gzip_file(res, snap->bundle);
      else send_shared(res, snap->bundle, "application/json; charset=utf-8");
    } else {
      res.set_header("Content-Disposition", content_disposition(snap->stem + ".sql"));
      send_shared(res, snap->sql, "application/sql; charset=utf-8");
    }
  };
  r.add("GET", "/api/backup/bundle", Access::session,
        [answer](ApiRequest& req, HttpResponse& res) { answer(req, res, true); });
  r.add("GET", "/api/export/sql", Access::session,
        [answer](ApiRequest& req, HttpResponse& res) { answer(req, res, false); });

  r.add("GET", "/api/export/excel", Access::session, [&s](ApiRequest& req, HttpResponse& res) {
    std::string scope = req.query("scope").value_or("month_unpaid");
    if (scope.empty()) scope = "month_unpaid";
    if (!known_export_scope(scope)) throw invalid("导出范围无效");
    std::time_t now = now_seconds();
    std::string today = beijing_date(now);
    auto bytes = std::make_shared<const std::string>(
        s.db.read([&](Connection& c) { return write_workbook(c, {scope, today}, beijing_iso(now)); }));
    std::string name = "ledger-export-" + scope + "-" + today.substr(0, 4) + today.substr(5, 2) + today.substr(8, 2) + ".xlsx";
    res.set_header("Content-Disposition", content_disposition(name));
    res.set_header("Cache-Control", "no-store");
    send_shared(res, bytes, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  });

  r.add("POST", "/api/restore/sql", Access::session, [&s](ApiRequest& req, HttpResponse& res) {
    StagedDump staged(take_text_member(req.json_text(), "sql", "请提供 SQL 备份内容 sql"));
    json counts = s.db.write([&](Connection& c) {
      protect(s, c);
      json counts = staged.replace_into(c);
      check_ledger_limits(c);
      return counts;
    });
    s.announce("all");
    send_data(res, {{"counts", counts}});
  });

  r.add("POST", "/api/restore/excel", Access::session, [&s](ApiRequest& req, HttpResponse& res) {
    // Read and checked against the products of the moment inside the write.
    const std::string& body = req.json_text();
    json counts = s.db.write([&](Connection& c) {
      auto checked = read_excel_restore(c, body);
      protect(s, c);
      json counts = apply_excel_restore(c, req, *checked);
      check_ledger_limits(c);
      return counts;
    });
    s.announce("all");
    send_data(res, counts);
  });
}

}  // namespace ledger
