#include "bundle_text.h"

#include <atomic>

#include "catalogue.h"
#include "customers.h"
#include "json_text.h"
#include "large_text.h"
#include "order_records.h"
#include "settings.h"

namespace ledger {
namespace {

// Every order of any status, oldest sale first, each with its items.
void orders(JsonText& w, Connection& c) {
  Stmt q = c.prepare("SELECT " ORDER_RECORD_COLUMNS ", " ITEM_RECORD_COLUMNS
                     " FROM orders o JOIN customers c ON c.id = o.customer_id LEFT JOIN order_items i ON i.order_id = "
                     "o.id ORDER BY o.sold_at, o.id, i.position");
  write_order_records(w, q, true);
}

std::string dump(const json& small) { return small.dump(-1, ' ', false, json::error_handler_t::replace); }

std::atomic<size_t> size_hint{0};

}  // namespace

std::string bundle_text(Connection& c, const BundleMeta& meta, const std::string& sql, std::string out) {
  out.clear();
  size_t last = size_hint.load();
  reserve_large(out, last ? last + last / 32 : sql.size() * 2 + (1 << 20));
  JsonText w(out);
  w.begin_object();
  w.key("meta").begin_object();
  w.key("revision").text(meta.revision);
  w.key("file_stem").text(meta.file_stem);
  w.key("generated_at").text(meta.generated_at);
  w.key("export_scope").text("all");
  w.end_object();
  w.key("data").begin_object();
  orders(w.key("orders"), c);
  w.key("customers").raw(dump(all_customers(c)));
  w.key("products").raw(dump(read_products(c)));
  w.key("product_specs").raw(dump(read_product_specs(c)));
  w.key("brick_specs").raw(dump(read_brick_specs(c)));
  w.key("settings").raw(dump(read_settings(c)));
  w.end_object();
  w.key("sql").text(sql);
  w.end_object();
  size_hint = out.size();
  return out;
}

}  // namespace ledger
