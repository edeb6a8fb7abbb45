#include "bundle_text.h"

#include <atomic>

#include "catalogue.h"
#include "customers.h"
#include "json_text.h"
#include "large_text.h"
#include "settings.h"

namespace ledger {
namespace {

enum class Kind { integer, text, opt_text, micro, opt_micro, opt_integer };
struct Field {
  const char* name;
  Kind kind;
};

// The records of an order and its items as the order answers carry them, in
// the columns of the query below.
const Field kOrder[] = {{"id", Kind::integer},          {"order_no", Kind::text},     {"customer_id", Kind::integer},
                        {"customer_name", Kind::text},  {"customer_phone", Kind::text}, {"status", Kind::text},
                        {"payment_status", Kind::text}, {"price_source", Kind::text}, {"sold_at", Kind::text},
                        {"notes", Kind::text},          {"subtotal", Kind::micro},    {"freight_total", Kind::micro},
                        {"total_amount", Kind::micro},  {"created_at", Kind::text},   {"updated_at", Kind::text}};
const Field kItem[] = {{"id", Kind::integer},
                       {"product_id", Kind::integer},
                       {"product_code", Kind::text},
                       {"product_name", Kind::text},
                       {"category", Kind::text},
                       {"sale_mode", Kind::text},
                       {"vehicle_type", Kind::opt_text},
                       {"quantity", Kind::micro},
                       {"quantity_unit", Kind::text},
                       {"unit_price", Kind::micro},
                       {"freight_amount", Kind::micro},
                       {"line_amount", Kind::micro},
                       {"stat_ton", Kind::micro},
                       {"weight_ton", Kind::opt_micro},
                       {"volume_m3", Kind::opt_micro},
                       {"bag_weight_kg", Kind::opt_integer},
                       {"tare_weight_ton", Kind::opt_micro},
                       {"gross_weight_ton", Kind::opt_micro},
                       {"net_weight_ton", Kind::opt_micro}};
constexpr int kItemAt = sizeof kOrder / sizeof kOrder[0];

void value(JsonText& w, const Stmt& q, int col, Kind kind) {
  bool none = q.null(col);
  switch (kind) {
    case Kind::integer: w.integer(q.i64(col)); break;
    case Kind::text: w.text(q.text(col)); break;
    case Kind::micro: w.micro(q.i64(col)); break;
    case Kind::opt_text: none ? w.null() : w.text(q.text(col)); break;
    case Kind::opt_micro: none ? w.null() : w.micro(q.i64(col)); break;
    case Kind::opt_integer: none ? w.null() : w.integer(q.i64(col)); break;
  }
}

template <size_t N>
void fields(JsonText& w, const Stmt& q, int from, const Field (&f)[N]) {
  for (size_t i = 0; i < N; ++i) value(w.key(f[i].name), q, from + static_cast<int>(i), f[i].kind);
}

// Every order of any status, oldest sale first, each with its items.
void orders(JsonText& w, Connection& c) {
  Stmt q = c.prepare(
      "SELECT o.id, o.order_no, o.customer_id, c.name, c.phone, o.status, o.payment_status, o.price_source, "
      "o.sold_at, o.notes, o.subtotal, o.freight_total, o.total_amount, o.created_at, o.updated_at, i.id, "
      "i.product_id, i.product_code, i.product_name, i.category, i.sale_mode, i.vehicle_type, i.quantity, "
      "i.quantity_unit, i.unit_price, i.freight_amount, i.line_amount, i.stat_ton, i.weight_ton, i.volume_m3, "
      "i.bag_weight_kg, i.tare_weight_ton, i.gross_weight_ton, i.net_weight_ton FROM orders o JOIN customers c "
      "ON c.id = o.customer_id LEFT JOIN order_items i ON i.order_id = o.id ORDER BY o.sold_at, o.id, "
      "i.position");
  w.begin_array();
  bool open = false;
  std::int64_t current = 0;
  while (q.step()) {
    if (!open || q.i64(0) != current) {
      if (open) w.end_array().end_object();
      current = q.i64(0);
      open = true;
      w.begin_object();
      fields(w, q, 0, kOrder);
      w.key("items").begin_array();
    }
    if (!q.null(kItemAt)) {
      w.begin_object();
      fields(w, q, kItemAt, kItem);
      w.end_object();
    }
  }
  if (open) w.end_array().end_object();
  w.end_array();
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
