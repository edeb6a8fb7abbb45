/*
 * Customer routes over SQLite, with each customer's sales total and last sale date joined from
 * customer_totals. Input is read and checked before the write transaction opens. Each write then
 * reads the row before and after the change, logs the differences in the editable fields and
 * returns the new row. After commit it announces which client lists should reload.
 */
#include "customers.h"

#include "api_error.h"
#include "bounds.h"
#include "clock.h"
#include "decimal.h"
#include "json_input.h"
#include "oplog.h"

namespace ledger {
namespace {

// The editable fields; only these are compared in change logs.
const std::vector<const char*> kFields = {"name", "phone", "address", "notes"};

// Totals count every order that is not cancelled (kept by aggregates.h).
#define CUSTOMER_SELECT                                                                              \
  "SELECT c.id, c.name, c.phone, c.address, c.notes, c.updated_at, COALESCE(t.sales, 0), "         \
  "substr(t.last_sold_at, 1, 10) FROM customers c LEFT JOIN customer_totals t ON t.customer_id = c.id "

// Column indexes follow CUSTOMER_SELECT. last_sale is the first 10 characters of last_sold_at, the
// date part, or null when the customer has no counted sale.
json row_json(const Stmt& q) {
  return {{"id", q.i64(0)},          {"name", q.text(1)},
          {"phone", q.text(2)},      {"address", q.text(3)},
          {"notes", q.text(4)},      {"updated_at", q.text(5)},
          {"total", micro_json(q.i64(6))}, {"last_sale", q.null(7) ? json() : json(q.text(7))}};
}

// nullopt means the field was not sent; on PATCH it binds NULL, and COALESCE keeps the stored
// value.
struct CustomerInput {
  std::optional<std::string> name, phone, address, notes;
};

// Only the name is trimmed. Creating requires a name, and both creating and updating reject one
// that is blank after trimming.
CustomerInput read_input(ApiRequest& req, bool creating) {
  const json& b = req.body();
  CustomerInput in;
  in.name = opt_text_field(b, "name", "客户名称");
  in.phone = opt_text_field(b, "phone", "电话");
  in.address = opt_text_field(b, "address", "地址");
  in.notes = opt_text_field(b, "notes", "备注");
  if (in.name) in.name = trim(*in.name);
  if ((creating && !in.name) || (in.name && in.name->empty())) throw invalid("请填写客户名称");
  if (in.name) limit_chars(*in.name, kMaxNameChars, "客户名称");
  if (in.phone) limit_chars(*in.phone, kMaxPhoneChars, "电话");
  if (in.address) limit_chars(*in.address, kMaxAddressChars, "地址");
  if (in.notes) limit_chars(*in.notes, kMaxNoteChars, "备注");
  return in;
}

// Keeps only kFields so the diffs ignore id, totals and timestamps.
json editable(const json& customer) {
  json out = json::object();
  for (const char* f : kFields) out[f] = customer[f];
  return out;
}

}  // namespace

json all_customers(Connection& c) {
  json out = json::array();
  Stmt q = c.query(CUSTOMER_SELECT "ORDER BY c.id");
  while (q.step()) out.push_back(row_json(q));
  return out;
}

json customer_json(Connection& c, std::int64_t id) {
  Stmt q = c.query(CUSTOMER_SELECT "WHERE c.id = ?", id);
  // A JSON null when no row has this id, which the callers treat as not found.
  return q.step() ? row_json(q) : json();
}

void register_customer_routes(Router& r, Services& s) {
  r.add("GET", "/api/customers", Access::session, [&s](ApiRequest& req, HttpResponse& res) {
    Page page = read_page(req);
    send_data(res, s.db.read([&](Connection& c) {
      json out = json::array();
      // Newest first, by descending id, with the page size and offset from the request.
      Stmt q = c.query(CUSTOMER_SELECT "ORDER BY c.id DESC LIMIT ? OFFSET ?", page.size, page.offset);
      while (q.step()) out.push_back(row_json(q));
      return out;
    }));
  });

  r.add("POST", "/api/customers", Access::session, [&s](ApiRequest& req, HttpResponse& res) {
    CustomerInput in = read_input(req, true);
    json created = s.db.write([&](Connection& c) {
      // One timestamp is used for both created_at and updated_at.
      std::string now = beijing_iso(now_seconds());
      c.exec("INSERT INTO customers(name, phone, address, notes, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
             *in.name, in.phone.value_or(""), in.address.value_or(""), in.notes.value_or(""), now, now);
      json customer = customer_json(c, c.last_insert_id());
      LogEntry e{"customer", *in.name, std::nullopt, "customer_created"};
      add_object_changes(e.changes, "", json::object(), editable(customer), kFields);
      write_log(c, req, e);
      return customer;
    });
    s.announce("customers");
    send_data(res, created, 201);
  });

  r.add("PATCH", "/api/customers/{}", Access::session, [&s](ApiRequest& req, HttpResponse& res) {
    std::int64_t id = req.path_id(0, "客户");
    CustomerInput in = read_input(req, false);
    json updated = s.db.write([&](Connection& c) {
      json before = customer_json(c, id);
      if (before.is_null()) throw not_found("客户不存在");
      c.exec(
          "UPDATE customers SET name = COALESCE(?, name), phone = COALESCE(?, phone), address = COALESCE(?, "
          "address), notes = COALESCE(?, notes), updated_at = ? WHERE id = ?",
          in.name, in.phone, in.address, in.notes, beijing_iso(now_seconds()), id);
      json after = customer_json(c, id);
      LogEntry e{"customer", after["name"], std::nullopt, "customer_updated"};
      add_object_changes(e.changes, "", editable(before), editable(after), kFields);
      write_log(c, req, e);
      return after;
    });
    // The sales rows show customer names from the orders, so they reload too.
    s.announce("orders");
    send_data(res, updated);
  });

  r.add("DELETE", "/api/customers/{}", Access::session, [&s](ApiRequest& req, HttpResponse& res) {
    std::int64_t id = req.path_id(0, "客户");
    s.db.write([&](Connection& c) {
      json before = customer_json(c, id);
      if (before.is_null()) throw not_found("客户不存在");
      {
        // The inner scope destroys the Stmt, resetting the cached statement, before the DELETE
        // runs.
        Stmt q = c.query("SELECT 1 FROM orders WHERE customer_id = ? LIMIT 1", id);
        // Any order blocks deletion, cancelled ones included, because the check ignores status.
        if (q.step()) throw conflict("该客户已有销售订单，不能删除；可编辑客户信息");
      }
      c.exec("DELETE FROM customers WHERE id = ?", id);
      LogEntry e{"customer", before["name"], std::nullopt, "customer_deleted"};
      add_object_changes(e.changes, "", editable(before), json::object(), kFields);
      write_log(c, req, e);
    });
    s.announce("customers");
    // The deleted row is not returned, only its id.
    send_data(res, {{"id", id}});
  });
}

}  // namespace ledger
