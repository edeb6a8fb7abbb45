/*
 * Builds the backup bundle's JSON text in one string buffer, in two steps. The constructor writes
 * the meta and data from the snapshot `c` reads, with the revision written at full width and the
 * byte offsets of the revision and of the stem's revision digits recorded. `finish` then
 * overwrites those bytes in place with the dump's revision, appends the SQL and closes the outer
 * object. The last finished size is kept process-wide so the next bundle can reserve about that
 * much memory up front.
 */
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
  // The LEFT JOIN keeps orders that have no items, and the ordering keeps each order's item rows
  // together, in position order.
  Stmt q = c.prepare("SELECT " ORDER_RECORD_COLUMNS ", " ITEM_RECORD_COLUMNS
                     " FROM orders o JOIN customers c ON c.id = o.customer_id LEFT JOIN order_items i ON i.order_id = "
                     "o.id ORDER BY o.sold_at, o.id, i.position");
  write_order_records(w, q, true);
}

// The output is compact, with no indentation. Invalid UTF-8 in stored text is replaced rather than
// making the dump throw.
std::string dump(const json& small) { return small.dump(-1, ' ', false, json::error_handler_t::replace); }

// Holds the size of the last finished bundle across instances; zero until the first `finish` in
// this process.
std::atomic<size_t> size_hint{0};

// A revision is 64 hex digits; the blank it replaces is as long.
const std::string kBlankRevision(64, '0');

}  // namespace

BundleText::BundleText(Connection& c, const std::string& generated_at, std::string out) : out_(std::move(out)) {
  out_.clear();
  size_t last = size_hint.load();
  // With a hint, about 3% extra is reserved, e.g. 3,200,000 + 100,000. Without one, twice the
  // estimate is reserved.
  reserve_large(out_, last ? last + last / 32 : 2 * expected_dump_size(c));
  JsonText w(out_);
  w.begin_object();
  w.key("meta").begin_object();
  w.key("revision");
  revision_at_ = out_.size() + 1;  // past the opening quote
  w.text(kBlankRevision);
  stem_ = backup_file_stem(c, kBlankRevision);
  w.key("file_stem");
  // The revision digits sit at the end of the stem, so this offset points at the stem's last
  // kFileStemRevisionDigits characters inside the quotes.
  stem_revision_at_ = out_.size() + 1 + stem_.size() - kFileStemRevisionDigits;
  w.text(stem_);
  w.key("generated_at").text(generated_at);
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
}

std::string BundleText::file_stem(const std::string& revision) const {
  return std::string(stem_).replace(stem_.size() - kFileStemRevisionDigits, kFileStemRevisionDigits, revision, 0,
                                    kFileStemRevisionDigits);
}

// Only callable on an rvalue because it moves the buffer out. The offsets stay valid only because
// the blank written earlier has the same length as the revision.
std::string BundleText::finish(const Dump& dump) && {
  out_.replace(revision_at_, dump.revision.size(), dump.revision);
  out_.replace(stem_revision_at_, kFileStemRevisionDigits, dump.revision, 0, kFileStemRevisionDigits);
  out_ += ",\"sql\":";
  append_json_string(out_, dump.sql);
  // Closes the outer object, which the constructor left open after the data.
  out_ += '}';
  size_hint = out_.size();
  return std::move(out_);
}

}  // namespace ledger
