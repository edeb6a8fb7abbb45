/*
 * Records and serves the operation_logs table. The add_* helpers diff before and after JSON into a
 * list of {field, before, after} entries. write_log stores that list as text with the caller's
 * name and the request method and path. The list route reads the rows back one page at a time,
 * newest id first.
 */
#include "oplog.h"

#include "clock.h"

namespace ledger {
void add_change(json& changes, const std::string& field, const json& before, const json& after) {
  if (before != after) changes.push_back({{"field", field}, {"before", before}, {"after", after}});
}

void add_object_changes(json& changes, const std::string& prefix, const json& before, const json& after,
                        const std::vector<const char*>& fields) {
  for (const char* f : fields) {
    // A side that is not an object, or that lacks the key, gives null, so an absent key and a null
    // value count as equal.
    json b = before.is_object() ? before.value(f, json()) : json();
    json a = after.is_object() ? after.value(f, json()) : json();
    // Paths join with dots: prefix "lines.0" and field "price" give "lines.0.price"; an empty
    // prefix leaves the bare field name.
    add_change(changes, prefix.empty() ? f : prefix + "." + f, b, a);
  }
}

void add_list_changes(json& changes, const std::string& prefix, const json& before, const json& after,
                      const std::vector<const char*>& fields) {
  size_t n = std::max(before.size(), after.size());
  for (size_t i = 0; i < n; ++i) {
    std::string path = prefix + "." + std::to_string(i);
    // Rows on both sides are diffed field by field; past the shorter list the whole row is one
    // change, so 2 rows before and 3 after add {prefix.2, null, row}.
    if (i < before.size() && i < after.size()) add_object_changes(changes, path, before[i], after[i], fields);
    else add_change(changes, path, i < before.size() ? before[i] : json(), i < after.size() ? after[i] : json());
  }
}

void write_log(Connection& c, const ApiRequest& req, const LogEntry& e) {
  // The operator is the caller's username, or empty text when the request has no caller.
  c.exec(
      "INSERT INTO operation_logs(created_at, entity_type, entity_label, order_no, operator_name, "
      "request_method, request_path, action, changes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      beijing_iso(now_seconds()), e.entity_type, e.entity_label, e.order_no,
      req.caller ? req.caller->username : std::string(), req.http.method, req.http.path, e.action,
      e.changes.dump());
}

void register_log_routes(Router& r, Services& s) {
  r.add("GET", "/api/order-operation-logs", Access::session, [&s](ApiRequest& req, HttpResponse& res) {
    Page page = read_page(req);
    json list = s.db.read([&](Connection& c) {
      json out = json::array();
      Stmt q = c.query(
          "SELECT id, created_at, entity_type, entity_label, order_no, operator_name, request_method, "
          "request_path, action, changes FROM operation_logs ORDER BY id DESC LIMIT ? OFFSET ?",
          page.size, page.offset);
      while (q.step()) {
        // Stored text that fails to parse or is not an array is answered as an empty list, so one
        // bad row does not fail the page.
        json changes = json::parse(q.text(9), nullptr, false);
        if (changes.is_discarded() || !changes.is_array()) changes = json::array();
        out.push_back({{"id", q.i64(0)},
                       {"created_at", q.text(1)},
                       {"entity_type", q.text(2)},
                       {"entity_label", q.text(3)},
                       {"order_no", q.opt_text(4) ? json(*q.opt_text(4)) : json()},
                       {"operator_name", q.text(5)},
                       {"request_method", q.text(6)},
                       {"request_path", q.text(7)},
                       {"action", q.text(8)},
                       {"changes", std::move(changes)}});
      }
      return out;
    });
    send_data(res, list);
  });
}

}  // namespace ledger
