/*
 * Turns order rows from a statement into JSON text without building a json document: each column
 * is written by the kind its field table gives it, under a key string prepared once.
 * write_order_records walks the rows and opens a new object whenever column 0, the order id,
 * changes. It appends the item columns that follow the first kOrderRecordColumns, so every order's
 * rows must arrive next to each other. order_list_text builds the paged list query, binds status,
 * limit and offset, and wraps the result as {"data": [...]}.
 */
#include "order_records.h"

#include <array>

namespace ledger {
namespace {

// How a column is read and written; the opt_ kinds write JSON null for a SQL NULL instead of
// reading the value.
enum class Kind { integer, text, opt_text, micro, opt_micro, opt_integer };
struct Field {
  const char* name;
  Kind kind;
};

// Same order and count as ORDER_RECORD_COLUMNS: entry i names column i, so adding or moving a
// column means changing both.
const Field kOrder[] = {{"id", Kind::integer},          {"order_no", Kind::text},     {"customer_id", Kind::integer},
                        {"customer_name", Kind::text},  {"customer_phone", Kind::text}, {"status", Kind::text},
                        {"payment_status", Kind::text}, {"price_source", Kind::text}, {"sold_at", Kind::text},
                        {"notes", Kind::text},          {"subtotal", Kind::micro},    {"freight_total", Kind::micro},
                        {"total_amount", Kind::micro},  {"created_at", Kind::text},   {"updated_at", Kind::text}};
// Matches ITEM_RECORD_COLUMNS one for one; entry i is read from column kOrderRecordColumns + i.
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
static_assert(sizeof kOrder / sizeof kOrder[0] == kOrderRecordColumns);

// A NULL column gives a null pointer, which becomes an empty view; the length comes from
// sqlite3_column_bytes, taken after the text call, rather than from a terminating zero.
std::string_view text_of(const Stmt& q, int col) {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(q.raw(), col));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(q.raw(), col))) : std::string_view();
}

void value(JsonText& w, const Stmt& q, int col, Kind kind) {
  switch (kind) {
    case Kind::integer: w.integer(q.i64(col)); break;
    case Kind::text: w.text(text_of(q, col)); break;
    case Kind::micro: w.micro(q.i64(col)); break;
    case Kind::opt_text: q.null(col) ? w.null() : w.text(text_of(q, col)); break;
    case Kind::opt_micro: q.null(col) ? w.null() : w.micro(q.i64(col)); break;
    case Kind::opt_integer: q.null(col) ? w.null() : w.integer(q.i64(col)); break;
  }
}

// Each field's key as JSON, written once rather than for every record.
template <size_t N>
std::array<std::string, N> written_keys(const Field (&f)[N]) {
  std::array<std::string, N> keys;
  for (size_t i = 0; i < N; ++i) {
    append_json_string(keys[i], f[i].name);
    keys[i] += ':';
  }
  return keys;
}
const auto kOrderKeys = written_keys(kOrder);
const auto kItemKeys = written_keys(kItem);

template <size_t N>
void fields(JsonText& w, const Stmt& q, int from, const Field (&f)[N], const std::array<std::string, N>& keys) {
  for (size_t i = 0; i < N; ++i) value(w.written_key(keys[i]), q, from + static_cast<int>(i), f[i].kind);
}

// The page is cut in the subquery, before the item join, so LIMIT and OFFSET count orders, not
// item rows. A NULL ?1 selects every status but cancelled; otherwise only the given status is
// selected.
#define LIST_PAGE                                                                                      \
  "(SELECT * FROM orders o WHERE (?1 IS NULL AND o.status <> 'cancelled') OR o.status = ?1 "           \
  "ORDER BY o.sold_at DESC, o.id DESC LIMIT ?2 OFFSET ?3) o JOIN customers c ON c.id = o.customer_id "

}  // namespace

void write_order_records(JsonText& w, Stmt& q, bool with_items) {
  w.begin_array();
  bool open = false;
  std::int64_t current = 0;
  while (q.step()) {
    // A new order starts at the first row or when the id in column 0 differs from the last one;
    // the previous object, and its items array, are closed first.
    if (!open || q.i64(0) != current) {
      if (open) {
        if (with_items) w.end_array();
        w.end_object();
      }
      current = q.i64(0);
      open = true;
      w.begin_object();
      fields(w, q, 0, kOrder, kOrderKeys);
      if (with_items) w.key("items").begin_array();
    }
    // An order with no items still yields one LEFT JOIN row whose item columns are all NULL;
    // testing i.id skips that row and leaves an empty items array.
    if (with_items && !q.null(kOrderRecordColumns)) {
      w.begin_object();
      fields(w, q, kOrderRecordColumns, kItem, kItemKeys);
      w.end_object();
    }
  }
  if (open) {
    if (with_items) w.end_array();
    w.end_object();
  }
  w.end_array();
}

std::string order_list_text(Connection& c, const std::string& status, std::int64_t limit, std::int64_t offset,
                            bool with_items) {
  // The outer ORDER BY repeats the page order because the join does not keep the subquery's order;
  // i.position then puts each order's items in stored order, and the grouping above relies on
  // that.
  Stmt q = c.prepare(with_items ? "SELECT " ORDER_RECORD_COLUMNS ", " ITEM_RECORD_COLUMNS " FROM " LIST_PAGE
                                  "LEFT JOIN order_items i ON i.order_id = o.id "
                                  "ORDER BY o.sold_at DESC, o.id DESC, i.position"
                                : "SELECT " ORDER_RECORD_COLUMNS " FROM " LIST_PAGE "ORDER BY o.sold_at DESC, o.id DESC");
  // An empty status binds NULL, which lists all orders that are not cancelled.
  if (status.empty()) q.bind(1, nullptr);
  else q.bind(1, status);
  q.bind(2, limit).bind(3, offset);
  std::string out;
  JsonText w(out);
  w.begin_object();
  write_order_records(w.key("data"), q, with_items);
  w.end_object();
  return out;
}

}  // namespace ledger
