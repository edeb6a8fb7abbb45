#include "backup.h"

#include <mutex>

#include "api_error.h"
#include "body_member.h"
#include "catalogue.h"
#include "clock.h"
#include "customers.h"
#include "dump.h"
#include "json_input.h"
#include "orders.h"
#include "restore_excel.h"
#include "restore_sql.h"
#include "settings.h"
#include "snapshots.h"
#include "workbook.h"

namespace ledger {
namespace {

json all_customers(Connection& c) {
  json out = json::array();
  std::vector<std::int64_t> ids;
  {
    Stmt q = c.query("SELECT id FROM customers ORDER BY id");
    while (q.step()) ids.push_back(q.i64(0));
  }
  for (auto id : ids) out.push_back(customer_json(c, id));
  return out;
}

struct Bundle {
  std::uint64_t generation = 0;
  Dump dump;
  std::string stem;
  std::string generated_at;
  json data;
  std::shared_ptr<const std::string> body;  // the answer, serialised
  std::shared_ptr<const std::string> sql;
};

// Builds the bundle of the current state, inside one read snapshot.
Bundle build_bundle(Services& s, bool with_body) {
  Bundle b;
  b.generation = s.db.generation();
  b.generated_at = beijing_iso(now_seconds());
  s.db.read([&](Connection& c) {
    b.dump = dump_ledger(c, b.generated_at);
    b.stem = "ledger-" + last_change_compact(c) + "-" + b.dump.revision.substr(0, 12);
    b.data = {{"orders", all_orders(c)},         {"customers", all_customers(c)},
              {"products", read_products(c)},    {"product_specs", read_product_specs(c)},
              {"brick_specs", read_brick_specs(c)}, {"settings", read_settings(c)}};
  });
  if (with_body) {
    json whole = {{"meta",
                   {{"revision", b.dump.revision},
                    {"file_stem", b.stem},
                    {"generated_at", b.generated_at},
                    {"export_scope", "all"}}},
                  {"data", b.data},
                  {"sql", b.dump.sql}};
    b.body = std::make_shared<const std::string>(whole.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  b.sql = std::make_shared<const std::string>(b.dump.sql);
  return b;
}

// The last bundle, reused while the ledger is unchanged.
class BundleCache {
 public:
  std::shared_ptr<const Bundle> get(Services& s) {
    {
      std::lock_guard lock(mutex_);
      if (cached_ && cached_->generation == s.db.generation()) return cached_;
    }
    std::lock_guard build(build_mutex_);  // one build at a time
    {
      std::lock_guard lock(mutex_);
      if (cached_ && cached_->generation == s.db.generation()) return cached_;
    }
    auto fresh = std::make_shared<const Bundle>(build_bundle(s, true));
    std::lock_guard lock(mutex_);
    cached_ = fresh;
    return fresh;
  }

 private:
  std::mutex mutex_, build_mutex_;
  std::shared_ptr<const Bundle> cached_;
};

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
  auto cache = std::make_shared<BundleCache>();

  r.add("GET", "/api/backup/bundle", Access::session, [&s, cache](ApiRequest&, httplib::Response& res) {
    auto b = cache->get(s);
    res.set_header("Cache-Control", "no-store");
    send_shared(res, b->body, "application/json; charset=utf-8");
  });

  r.add("GET", "/api/export/sql", Access::session, [&s, cache](ApiRequest&, httplib::Response& res) {
    auto b = cache->get(s);
    res.set_header("Content-Disposition", content_disposition(b->stem + ".sql"));
    res.set_header("Cache-Control", "no-store");
    send_shared(res, b->sql, "application/sql; charset=utf-8");
  });

  r.add("GET", "/api/export/excel", Access::session, [&s](ApiRequest& req, httplib::Response& res) {
    std::string scope = req.query("scope").value_or("month_unpaid");
    if (scope.empty()) scope = "month_unpaid";
    if (!known_export_scope(scope)) throw invalid("导出范围无效");
    std::time_t now = now_seconds();
    std::string today = beijing_date(now);
    std::string bytes = s.db.read([&](Connection& c) {
      return write_workbook(c, {scope, today}, beijing_iso(now), s.options.data_dir / "tmp");
    });
    std::string name = "ledger-export-" + scope + "-" + today.substr(0, 4) + today.substr(5, 2) + today.substr(8, 2) + ".xlsx";
    res.set_header("Content-Disposition", content_disposition(name));
    res.set_header("Cache-Control", "no-store");
    res.set_content(bytes, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  });

  r.add("POST", "/api/restore/sql", Access::session, [&s](ApiRequest& req, httplib::Response& res) {
    StagedDump staged(take_text_member(req.http.body, "sql", "请提供 SQL 备份内容 sql"));
    json counts = s.db.write([&](Connection& c) {
      protect(s, c);
      return staged.replace_into(c);
    });
    s.announce("all");
    send_data(res, {{"counts", counts}});
  });

  r.add("POST", "/api/restore/excel", Access::session, [&s](ApiRequest& req, httplib::Response& res) {
    const json& payload = req.body();
    // Checked against the products of the moment inside the write.
    json counts = s.db.write([&](Connection& c) {
      auto checked = check_excel_restore(c, payload);
      protect(s, c);
      return apply_excel_restore(c, req, *checked);
    });
    s.announce("all");
    send_data(res, counts);
  });
}

}  // namespace ledger
