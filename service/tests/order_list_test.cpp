// A page of the order list costs the same in a shop's first week as in its
// fifth year: the page is read through the sale-time index, never by
// scanning or sorting the whole ledger (the voided list reads as many
// orders as it takes to find a page of voided ones).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "ledger_fixture.h"
#include "order_records.h"
#include "schema.h"

namespace {

void add_orders(ledger::Connection& c, int from, int to) {
  c.exec_script("BEGIN");
  for (int n = from; n < to; ++n) {
    char sold[32];
    std::snprintf(sold, sizeof sold, "2024-%02d-%02dT%02d:%02d:00", n % 12 + 1, n % 28 + 1, n % 24, n % 60);
    c.exec(
        "INSERT INTO orders(order_no, customer_id, status, payment_status, sold_at, subtotal, freight_total, "
        "total_amount, created_at, updated_at) VALUES (?, 1, ?, 'paid', ?, 1000000, 0, 1000000, '', '')",
        "SO-" + std::to_string(n), n % 10 == 0 ? "cancelled" : "confirmed", std::string(sold));
    std::int64_t id = c.last_insert_id();
    for (int k = 0; k < 3; ++k)
      c.exec(
          "INSERT INTO order_items(order_id, position, product_id, product_code, product_name, category, sale_mode, "
          "quantity, quantity_unit, unit_price, freight_amount, goods_amount, line_amount, stat_ton) VALUES (?, ?, 1, "
          "'WASHED_SAND', '水洗砂', 'aggregate', 'ton', 1000000, 'ton', 1000000, 0, 1000000, 1000000, 1000000)",
          id, k);
  }
  c.exec_script("COMMIT");
}

// The virtual machine steps of the list's statement for one page.
int page_steps(ledger::Connection& c, const std::string& status) {
  std::string text = ledger::order_list_text(c, status, 100, 0, true);
  for (sqlite3_stmt* s = sqlite3_next_stmt(c.raw(), nullptr); s; s = sqlite3_next_stmt(c.raw(), s))
    if (std::strstr(sqlite3_sql(s), "LIMIT ?2 OFFSET ?3")) return sqlite3_stmt_status(s, SQLITE_STMTSTATUS_VM_STEP, 1);
  ADD_FAILURE() << "the list's statement was not found";
  return 0;
}

TEST(OrderList, APageCostsTheSameAtAnySize) {
  auto dir = ledger_test::make_temp_dir();
  {
    ledger::Connection c(dir / "ledger.db");
    ledger::migrate(c);
    c.exec_script("INSERT INTO customers(name, created_at, updated_at) VALUES ('甲', '', '')");
    add_orders(c, 0, 2000);
    int small = page_steps(c, ""), small_voided = page_steps(c, "cancelled");
    add_orders(c, 2000, 30000);
    int large = page_steps(c, ""), large_voided = page_steps(c, "cancelled");
    EXPECT_LT(large, small * 3 / 2) << small << " steps at 2,000 orders";
    EXPECT_LT(large_voided, small_voided * 3 / 2) << small_voided << " steps at 2,000 orders";

    auto page = nlohmann::json::parse(ledger::order_list_text(c, "", 100, 100, true))["data"];
    ASSERT_EQ(page.size(), 100u);
    EXPECT_EQ(page[0]["items"].size(), 3u);
    EXPECT_GE(page[0]["sold_at"], page[99]["sold_at"]);
    for (const auto& o : page) EXPECT_NE(o["status"], "cancelled");
    EXPECT_FALSE(nlohmann::json::parse(ledger::order_list_text(c, "", 5, 0, false))["data"][0].contains("items"));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
