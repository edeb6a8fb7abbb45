/*
 * Keeps running totals beside the order tables. For each customer it keeps the sum of order
 * amounts that are not cancelled and the newest sale time. For the whole ledger it keeps the sum
 * of every order amount and of every line's stat_ton. create_aggregates makes the tables, fills
 * them from the existing rows, and then installs triggers that adjust the totals on each insert,
 * delete or relevant update. check_ledger_limits reads the ledger row to refuse totals past
 * kMaxLedgerSum.
 */
#include "aggregates.h"

#include "api_error.h"
#include "bounds.h"

namespace ledger {
namespace {

// ledger_totals holds exactly one row, pinned by CHECK (id = 1). The new index starts with
// customer_id, so it serves plain lookups by customer as well as LAST_SALE's ordered search, which
// is why the older index can be dropped.
const char* kTables =
    "CREATE TABLE customer_totals (\n"
    "  customer_id INTEGER PRIMARY KEY,\n"
    "  sales INTEGER NOT NULL DEFAULT 0,\n"  // orders that are not voided
    "  last_sold_at TEXT\n"                  // the newest of them
    ");\n"
    "CREATE TABLE ledger_totals (\n"
    "  id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "  amount INTEGER NOT NULL,\n"  // every order, voided ones too
    "  tons INTEGER NOT NULL\n"     // every line
    ");\n"
    "CREATE INDEX orders_by_customer_sale ON orders(customer_id, sold_at, id);\n"
    "DROP INDEX IF EXISTS orders_by_customer;\n";

// A customer's newest sale that is not voided, through orders_by_customer_sale.
#define LAST_SALE(who)                                                                                 \
  "(SELECT sold_at FROM orders WHERE customer_id = " who " AND status <> 'cancelled' ORDER BY sold_at " \
  "DESC LIMIT 1)"

// `status <> 'cancelled'` evaluates to 1 or 0, so a cancelled order of 500 adds 0 to sales. INSERT
// OR IGNORE makes sure the customer's row exists before it is updated. An insert can only move
// last_sold_at forward, so it compares in place. A delete may remove the newest sale, so it
// searches again with LAST_SALE. An update may move an order between customers, so it subtracts
// from the old customer, adds to the new one, and searches again for both.
const char* kTriggers =
    "CREATE TRIGGER customer_counted AFTER INSERT ON customers BEGIN\n"
    "  INSERT OR IGNORE INTO customer_totals(customer_id) VALUES (NEW.id);\n"
    "END;\n"
    "CREATE TRIGGER customer_uncounted AFTER DELETE ON customers BEGIN\n"
    "  DELETE FROM customer_totals WHERE customer_id = OLD.id;\n"
    "END;\n"
    "CREATE TRIGGER order_counted AFTER INSERT ON orders BEGIN\n"
    "  UPDATE ledger_totals SET amount = amount + NEW.total_amount WHERE id = 1;\n"
    "  INSERT OR IGNORE INTO customer_totals(customer_id) VALUES (NEW.customer_id);\n"
    "  UPDATE customer_totals SET sales = sales + NEW.total_amount * (NEW.status <> 'cancelled'),\n"
    "    last_sold_at = CASE WHEN NEW.status <> 'cancelled' AND (last_sold_at IS NULL OR NEW.sold_at > "
    "last_sold_at)\n"
    "      THEN NEW.sold_at ELSE last_sold_at END\n"
    "  WHERE customer_id = NEW.customer_id;\n"
    "END;\n"
    "CREATE TRIGGER order_uncounted AFTER DELETE ON orders BEGIN\n"
    "  UPDATE ledger_totals SET amount = amount - OLD.total_amount WHERE id = 1;\n"
    "  UPDATE customer_totals SET sales = sales - OLD.total_amount * (OLD.status <> 'cancelled'),\n"
    "    last_sold_at = " LAST_SALE("OLD.customer_id") "\n"
    "  WHERE customer_id = OLD.customer_id;\n"
    "END;\n"
    "CREATE TRIGGER order_recounted AFTER UPDATE OF customer_id, status, sold_at, total_amount ON orders BEGIN\n"
    "  UPDATE ledger_totals SET amount = amount - OLD.total_amount + NEW.total_amount WHERE id = 1;\n"
    "  INSERT OR IGNORE INTO customer_totals(customer_id) VALUES (NEW.customer_id);\n"
    "  UPDATE customer_totals SET sales = sales - OLD.total_amount * (OLD.status <> 'cancelled')\n"
    "    WHERE customer_id = OLD.customer_id;\n"
    "  UPDATE customer_totals SET sales = sales + NEW.total_amount * (NEW.status <> 'cancelled')\n"
    "    WHERE customer_id = NEW.customer_id;\n"
    "  UPDATE customer_totals SET last_sold_at = " LAST_SALE("customer_totals.customer_id") "\n"
    "    WHERE customer_id IN (OLD.customer_id, NEW.customer_id);\n"
    "END;\n"
    "CREATE TRIGGER line_counted AFTER INSERT ON order_items BEGIN\n"
    "  UPDATE ledger_totals SET tons = tons + NEW.stat_ton WHERE id = 1;\n"
    "END;\n"
    "CREATE TRIGGER line_uncounted AFTER DELETE ON order_items BEGIN\n"
    "  UPDATE ledger_totals SET tons = tons - OLD.stat_ton WHERE id = 1;\n"
    "END;\n"
    "CREATE TRIGGER line_recounted AFTER UPDATE OF stat_ton ON order_items BEGIN\n"
    "  UPDATE ledger_totals SET tons = tons - OLD.stat_ton + NEW.stat_ton WHERE id = 1;\n"
    "END;\n";

}  // namespace

// Expects the customers, orders and order_items tables to exist, since the fill and the triggers
// read them.
void create_aggregates(Connection& c) {
  c.exec_script(kTables);
  // A ledger of an earlier version may hold sums past 64 bits (they made its
  // lists fail); it is counted approximately then, and refuses new orders
  // until it is restored from a sound backup.
  const char* exact =
      "INSERT INTO ledger_totals VALUES (1, (SELECT COALESCE(SUM(total_amount), 0) FROM orders), "
      "(SELECT COALESCE(SUM(stat_ton), 0) FROM order_items));"
      "INSERT INTO customer_totals(customer_id, sales, last_sold_at) SELECT c.id, (SELECT "
      "COALESCE(SUM(total_amount), 0) FROM orders WHERE customer_id = c.id AND status <> 'cancelled'), " LAST_SALE(
          "c.id") " FROM customers c;";
  // SQLite's SUM raises an integer overflow error when an exact sum would pass 64 bits. The
  // savepoint lets that failed fill be undone alone.
  try {
    c.exec_script("SAVEPOINT counting;");
    c.exec_script(exact);
    c.exec_script("RELEASE counting;");
  } catch (const DbError&) {
    // ROLLBACK TO undoes the partial inserts but leaves the savepoint open, so RELEASE must
    // follow. TOTAL sums as floating point and never overflows, so the totals that follow are
    // approximate.
    c.exec_script("ROLLBACK TO counting; RELEASE counting;");
    c.exec_script(
        "INSERT INTO ledger_totals VALUES (1, (SELECT CAST(TOTAL(total_amount) AS INTEGER) FROM orders), "
        "(SELECT CAST(TOTAL(stat_ton) AS INTEGER) FROM order_items));"
        "INSERT INTO customer_totals(customer_id, sales, last_sold_at) SELECT c.id, (SELECT "
        "CAST(TOTAL(total_amount) AS INTEGER) FROM orders WHERE customer_id = c.id AND status <> 'cancelled'), " LAST_SALE(
            "c.id") " FROM customers c;");
  }
  // Triggers are created only after the initial fill, so from here on every change adjusts totals
  // that already match the existing rows.
  c.exec_script(kTriggers);
}

void check_ledger_limits(Connection& c) {
  // ?1 is bound once and used for both columns. A total that is not stored as an integer, or that
  // is above the limit, makes its column 0.
  Stmt q = c.prepare("SELECT typeof(amount) = 'integer' AND amount <= ?1, typeof(tons) = 'integer' AND tons <= ?1 FROM "
                     "ledger_totals WHERE id = 1");
  q.bind(1, kMaxLedgerSum);
  // With no ledger row, there is nothing to check.
  if (!q.step()) return;
  // The amount is checked before the tons, so when both are out of range, the amount's error is
  // the one raised.
  if (q.i64(0) == 0) throw invalid("账本所有订单的金额合计将超出上限（最多 9 万亿元），未保存");
  if (q.i64(1) == 0) throw invalid("账本所有明细的统计重量合计将超出上限（最多 9 万亿吨），未保存");
}

}  // namespace ledger
