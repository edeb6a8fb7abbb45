// A ledger written by the first schema opens unchanged: its accounts, its
// figures and its dump (the same revision) stay as they were.
#include <fstream>

#include "ledger_fixture.h"

using namespace ledger_test;

TEST(Migration, AFirstVersionLedgerOpensAsItWas) {
  auto dir = make_temp_dir();
  std::filesystem::copy_file(std::filesystem::path(QUILLORY_SERVICE_TESTS) / "fixtures" / "ledger-v1.db",
                             dir / "ledger.db");
  Ledger l(dir);
  // Two accounts that differ only by case, from before names were compared so.
  std::string admin = l.login("admin", "first");
  EXPECT_EQ(l.login("Admin", "second").empty(), false);
  EXPECT_EQ(l.call("POST", "/api/auth/login", json{{"username", "ADMIN"}, {"password", "first"}}).status, 401);
  EXPECT_EQ(l.call("POST", "/api/auth/register", json{{"username", "aDmin"}, {"password", "x"}}).status, 409);

  auto get = [&](const std::string& path) { return l.call("GET", path, std::nullopt, admin).body; };
  EXPECT_EQ(get("/api/backup/bundle")["meta"]["revision"], "89d4c545b6cd47ffc4d84e181084947c43b77528eccd6ad191a378fd247696e1");
  json customers = get("/api/customers?page_size=100")["data"];
  ASSERT_EQ(customers.size(), 2u);
  EXPECT_EQ(customers[1]["name"], "甲");
  EXPECT_EQ(customers[1]["total"], 650);
  EXPECT_EQ(customers[1]["last_sale"], "2024-03-06");
  EXPECT_EQ(customers[0]["total"], 0);  // its one order is voided
  EXPECT_TRUE(customers[0]["last_sale"].is_null());

  // The totals follow every change from then on.
  std::int64_t c2 = customers[0]["id"];
  json voided = get("/api/orders?status=cancelled&page_size=100")["data"];
  ASSERT_EQ(voided.size(), 1u);
  std::string path = "/api/orders/" + std::to_string(voided[0]["id"].get<std::int64_t>()) + "/status";
  EXPECT_EQ(l.call("PATCH", path, json{{"status", "confirmed"}}, admin).status, 200);
  EXPECT_EQ(get("/api/customers?page_size=100")["data"][0]["total"], 125);
  EXPECT_EQ(get("/api/customers?page_size=100")["data"][0]["last_sale"], "2024-03-07");
  l.call("POST", "/api/orders",
         json{{"customer_id", c2}, {"sold_at", "2024-03-01T08:00"},
              {"items", {{{"product_id", 7}, {"sale_mode", "piece"}, {"quantity", 10}, {"unit_price", 1}}}}},
         admin);
  EXPECT_EQ(get("/api/customers?page_size=100")["data"][0]["total"], 135);
  EXPECT_EQ(get("/api/customers?page_size=100")["data"][0]["last_sale"], "2024-03-07");
  EXPECT_EQ(l.call("PATCH", path, json{{"status", "cancelled"}}, admin).status, 200);
  EXPECT_EQ(get("/api/customers?page_size=100")["data"][0]["total"], 10);
  EXPECT_EQ(get("/api/customers?page_size=100")["data"][0]["last_sale"], "2024-03-01");
}
