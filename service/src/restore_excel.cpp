/*
 * Turns a JSON restore body, built from a backup workbook, into an ExcelRestore, and later writes
 * that over the ledger. read_excel_restore streams the body through a parse callback, so each
 * customer and order is validated and converted as soon as it is read. Each order's customer key
 * is resolved to an index into the customer list; orders read before the customer list are
 * resolved once parsing ends. apply_excel_restore takes a result of read_excel_restore. It deletes
 * customers, orders and items, reinserts them with new ids, optionally replaces brick rows and
 * settings, and logs one entry with the counts before and after.
 */
#include "restore_excel.h"

#include <map>
#include <set>

#include "api_error.h"
#include "bounds.h"
#include "catalogue.h"
#include "clock.h"
#include "json_input.h"
#include "oplog.h"
#include "orders.h"
#include "orders_store.h"
#include "settings.h"

namespace ledger {

// Order::customer indexes customers in input order. brick_rows stays empty when the body has none.
// settings stays an empty object when the body has none, which apply_excel_restore takes as
// leaving the stored settings alone.
struct ExcelRestore {
  struct Customer {
    std::string name, phone, address, notes;
  };
  struct Order {
    OrderHeader header;
    size_t customer = 0;  // index into customers
    std::vector<Line> lines;
  };
  std::vector<Customer> customers;
  std::vector<Order> orders;
  std::optional<std::vector<BrickRow>> brick_rows;
  json settings = json::object();
};

namespace {

// Each customer and order is checked as soon as the parser has read it and
// is then dropped: the body is never held as a document of the whole ledger.
class Reader {
 public:
  // lookup_ holds a reference to c, so a Reader must not outlive the connection;
  // read_excel_restore uses one only within its own call.
  explicit Reader(Connection& c) : r_(std::make_shared<ExcelRestore>()) {
    lookup_ = [&c](std::int64_t id) { return find_product(c, id); };
  }

  std::shared_ptr<ExcelRestore> read(const std::string& body) {
    // The last argument, false, makes a syntax error produce a discarded value instead of an
    // exception.
    json p = json::parse(
        body, [this](int depth, json::parse_event_t e, json& parsed) { return take(depth, e, parsed); }, false);
    if (p.is_discarded()) throw invalid("请求内容不是有效的 JSON");
    if (!p.is_object()) throw invalid("请求内容必须是 JSON 对象");
    const json* customers = field(p, "customers");
    const json* orders = field(p, "orders");
    if (!customers || !customers->is_array()) throw invalid("恢复数据缺少客户列表");
    // The callback discarded each list element, so only the members' types are checked here,
    // together with at least one order having been read.
    if (!orders || !orders->is_array() || r_->orders.empty()) throw invalid("恢复数据中没有订单");
    // Resolves orders that came before the customer list ended, now that every key is known.
    for (const auto& [order, key] : pending_)
      r_->orders[order].customer = customer_of(key, "订单 " + r_->orders[order].header.order_no);

    // A missing or null brick_specs leaves the stored brick rows as they are.
    if (p.contains("brick_specs") && !p["brick_specs"].is_null()) r_->brick_rows = validate_brick_rows(p["brick_specs"]);
    if (const json* s = field(p, "settings")) {
      if (!s->is_object()) throw invalid("恢复数据中的系统设置格式错误");
      json subset = json::object();
      // Only app_title and menu_icons_json are taken from the body; logo and registration settings
      // are never restored this way.
      for (const char* k : {"app_title", "menu_icons_json"})
        if (s->contains(k) && !(*s)[k].is_null()) subset[k] = (*s)[k];
      r_->settings = validate_settings(subset);
    }
    return r_;
  }

 private:
  // false drops what was just parsed instead of keeping it in the document.
  bool take(int depth, json::parse_event_t e, json& parsed) {
    using E = json::parse_event_t;
    // At depth 1 the callback records the current member key and whether that member's array is
    // customers or orders. customers_read_ is set only once the customer array has closed.
    if (depth == 1) {
      if (e == E::key) member_ = parsed.get<std::string>();
      if (e == E::array_start) list_ = member_ == "customers" || member_ == "orders";
      if (e == E::array_end) {
        if (list_ && member_ == "customers") customers_read_ = true;
        list_ = false;
      }
      return true;
    }
    // Inside one of those arrays, each finished element (an object end, an array end or a scalar)
    // is handed on and then dropped by returning false. Elements that are not objects are refused
    // by the add functions.
    if (depth != 2 || !list_ || !(e == E::object_end || e == E::array_end || e == E::value)) return true;
    if (member_ == "customers") add_customer(parsed);
    else add_order(parsed);
    return false;
  }

  // The customer's index is its position in r_->customers; its key serves only to link orders, and
  // a repeated key is refused.
  void add_customer(const json& cu) {
    if (!cu.is_object()) throw invalid("客户记录格式错误");
    std::string label = "第 " + std::to_string(r_->customers.size() + 1) + " 位客户";
    std::string key = text_field(cu, "key", label + "的 key");
    ExcelRestore::Customer out{trim(text_field(cu, "name", label + "名称")), text_field(cu, "phone", label + "电话"),
                               text_field(cu, "address", label + "地址"), text_field(cu, "notes", label + "备注")};
    if (out.name.empty()) throw invalid(label + "缺少名称");
    for (const std::string* t : {&out.name, &out.phone, &out.address, &out.notes})
      limit_chars(*t, kMaxRestoredTextChars, label + "的资料");
    if (!keys_.emplace(key, r_->customers.size()).second) throw invalid(label + "重复：" + out.name);
    r_->customers.push_back(std::move(out));
  }

  void add_order(const json& o) {
    if (!o.is_object()) throw invalid("订单记录格式错误");
    // The index is taken before the push, so pending_ can refer to this order after later orders
    // are added.
    size_t i = r_->orders.size();
    ExcelRestore::Order out;
    out.header.order_no = trim(text_field(o, "order_no", "订单号"));
    std::string label = out.header.order_no.empty() ? "第 " + std::to_string(i + 1) + " 笔订单" : "订单 " + out.header.order_no;
    if (out.header.order_no.empty()) throw invalid(label + "缺少订单号");
    // A repeated order number is reported as a conflict, unlike the other input errors.
    if (!numbers_.insert(out.header.order_no).second) throw conflict(label + "的订单号重复");
    std::string key = text_field(o, "customer_key", label + "的客户");
    // Customers listed before the orders, as the workbook reader sends them, are known already.
    bool known = customers_read_;
    if (known) out.customer = customer_of(key, label);
    out.header.status = text_field(o, "status", label + "的状态", "confirmed");
    if (!known_status(out.header.status)) throw invalid(label + "的订单状态无效");
    out.header.payment_status = text_field(o, "payment_status", label + "的付款状态", "paid");
    if (!known_payment_status(out.header.payment_status)) throw invalid(label + "的付款状态无效");
    auto sold = normalise_sold_at(text_field(o, "sold_at", label + "的销售时间"));
    if (!sold) throw invalid(label + "的销售时间无效");
    out.header.sold_at = *sold;
    out.header.notes = text_field(o, "notes", label + "的备注");
    limit_chars(out.header.notes, kMaxRestoredTextChars, label + "的备注");
    limit_chars(out.header.order_no, kMaxRestoredTextChars, label + "的订单号");
    // Restored orders always record a manual price source.
    out.header.price_source = "manual";
    r_->orders.push_back(std::move(out));
    if (!known) pending_.emplace_back(i, std::move(key));
    ExcelRestore::Order& kept = r_->orders.back();
    const json* items = field(o, "items");
    if (!items || !items->is_array() || items->empty()) throw invalid(label + "没有商品明细");
    try {
      // Lines are numbered from 1 for messages. Any ApiError from reading the lines or from
      // order_totals is rethrown below with this order's label, keeping its status and code.
      for (size_t k = 0; k < items->size(); ++k) kept.lines.push_back(read_line((*items)[k], k + 1, lookup_));
      order_totals(kept.lines);
    } catch (const ApiError& e) {
      throw ApiError(e.status, e.code, label + "：" + e.what());
    }
  }

  // Throws when the key was never listed; otherwise gives the customer's index.
  size_t customer_of(const std::string& key, const std::string& label) const {
    auto found = keys_.find(key);
    if (found == keys_.end()) throw invalid(label + "的客户不在客户列表中");
    return found->second;
  }

  std::shared_ptr<ExcelRestore> r_;
  ProductLookup lookup_;
  std::map<std::string, size_t> keys_;
  std::set<std::string> numbers_;
  std::vector<std::pair<size_t, std::string>> pending_;  // orders read before the customers, and their keys
  std::string member_;                                   // the top-level member being read
  bool list_ = false;                                    // inside the customers or orders list
  bool customers_read_ = false;
};

}  // namespace

std::shared_ptr<ExcelRestore> read_excel_restore(Connection& c, const std::string& body) { return Reader(c).read(body); }

json apply_excel_restore(Connection& c, const ApiRequest& req, const ExcelRestore& r) {
  std::int64_t orders_before = 0, customers_before = 0;
  {
    // Counts taken before deletion become the "before" values of the log entry.
    Stmt q = c.query("SELECT (SELECT COUNT(*) FROM orders), (SELECT COUNT(*) FROM customers)");
    q.step();
    orders_before = q.i64(0);
    customers_before = q.i64(1);
  }
  // Items go first, then orders, then customers, so no step leaves rows that refer to deleted
  // ones.
  c.exec_script("DELETE FROM order_items; DELETE FROM orders; DELETE FROM customers;");
  // All restored customers and orders share one timestamp.
  std::string now = beijing_iso(now_seconds());
  std::vector<std::int64_t> ids;
  for (const auto& cu : r.customers) {
    c.exec("INSERT INTO customers(name, phone, address, notes, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
           cu.name, cu.phone, cu.address, cu.notes, now, now);
    // ids follows r.customers in order, so ids[o.customer] turns a reader index into the new row
    // id.
    ids.push_back(c.last_insert_id());
  }
  for (const auto& o : r.orders) {
    OrderHeader h = o.header;
    h.customer_id = ids[o.customer];
    insert_order(c, h, o.lines, now);
  }
  if (r.brick_rows) store_brick_rows(c, *r.brick_rows);
  if (!r.settings.empty()) store_settings(c, r.settings);

  json counts = {{"orders", r.orders.size()}, {"customers", r.customers.size()}};
  // One log entry records the whole restore, with order and customer counts before and after.
  LogEntry e{"order", "全部订单", std::nullopt, "excel_restored"};
  add_change(e.changes, "orders", orders_before, counts["orders"]);
  add_change(e.changes, "customers", customers_before, counts["customers"]);
  write_log(c, req, e);
  return counts;
}

}  // namespace ledger
