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

std::shared_ptr<ExcelRestore> check_excel_restore(Connection& c, const json& p) {
  auto r = std::make_shared<ExcelRestore>();
  const json* customers = field(p, "customers");
  const json* orders = field(p, "orders");
  if (!customers || !customers->is_array()) throw invalid("恢复数据缺少客户列表");
  if (!orders || !orders->is_array() || orders->empty()) throw invalid("恢复数据中没有订单");

  std::map<std::string, size_t> keys;
  for (size_t i = 0; i < customers->size(); ++i) {
    const json& cu = (*customers)[i];
    if (!cu.is_object()) throw invalid("客户记录格式错误");
    std::string label = "第 " + std::to_string(i + 1) + " 位客户";
    std::string key = text_field(cu, "key", label + "的 key");
    ExcelRestore::Customer out{trim(text_field(cu, "name", label + "名称")), text_field(cu, "phone", label + "电话"),
                               text_field(cu, "address", label + "地址"), text_field(cu, "notes", label + "备注")};
    if (out.name.empty()) throw invalid(label + "缺少名称");
    for (const std::string* t : {&out.name, &out.phone, &out.address, &out.notes})
      limit_chars(*t, kMaxRestoredTextChars, label + "的资料");
    if (!keys.emplace(key, r->customers.size()).second) throw invalid(label + "重复：" + out.name);
    r->customers.push_back(std::move(out));
  }

  std::set<std::string> numbers;
  ProductLookup lookup = [&c](std::int64_t id) { return find_product(c, id); };
  for (size_t i = 0; i < orders->size(); ++i) {
    const json& o = (*orders)[i];
    if (!o.is_object()) throw invalid("订单记录格式错误");
    ExcelRestore::Order out;
    out.header.order_no = trim(text_field(o, "order_no", "订单号"));
    std::string label = out.header.order_no.empty() ? "第 " + std::to_string(i + 1) + " 笔订单" : "订单 " + out.header.order_no;
    if (out.header.order_no.empty()) throw invalid(label + "缺少订单号");
    if (!numbers.insert(out.header.order_no).second) throw conflict(label + "的订单号重复");
    auto key = keys.find(text_field(o, "customer_key", label + "的客户"));
    if (key == keys.end()) throw invalid(label + "的客户不在客户列表中");
    out.customer = key->second;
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
    out.header.price_source = "manual";
    const json* items = field(o, "items");
    if (!items || !items->is_array() || items->empty()) throw invalid(label + "没有商品明细");
    try {
      for (size_t k = 0; k < items->size(); ++k) out.lines.push_back(read_line((*items)[k], k + 1, lookup));
      order_totals(out.lines);
    } catch (const ApiError& e) {
      throw ApiError(e.status, e.code, label + "：" + e.what());
    }
    r->orders.push_back(std::move(out));
  }

  if (p.contains("brick_specs") && !p["brick_specs"].is_null()) r->brick_rows = validate_brick_rows(p["brick_specs"]);
  if (const json* s = field(p, "settings")) {
    if (!s->is_object()) throw invalid("恢复数据中的系统设置格式错误");
    json subset = json::object();
    for (const char* k : {"app_title", "menu_icons_json"})
      if (s->contains(k) && !(*s)[k].is_null()) subset[k] = (*s)[k];
    r->settings = validate_settings(subset);
  }
  return r;
}

json apply_excel_restore(Connection& c, const ApiRequest& req, const ExcelRestore& r) {
  std::int64_t orders_before = 0, customers_before = 0;
  {
    Stmt q = c.query("SELECT (SELECT COUNT(*) FROM orders), (SELECT COUNT(*) FROM customers)");
    q.step();
    orders_before = q.i64(0);
    customers_before = q.i64(1);
  }
  c.exec_script("DELETE FROM order_items; DELETE FROM orders; DELETE FROM customers;");
  std::string now = beijing_iso(now_seconds());
  std::vector<std::int64_t> ids;
  for (const auto& cu : r.customers) {
    c.exec("INSERT INTO customers(name, phone, address, notes, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
           cu.name, cu.phone, cu.address, cu.notes, now, now);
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
  LogEntry e{"order", "全部订单", std::nullopt, "excel_restored"};
  add_change(e.changes, "orders", orders_before, counts["orders"]);
  add_change(e.changes, "customers", customers_before, counts["customers"]);
  write_log(c, req, e);
  return counts;
}

}  // namespace ledger
