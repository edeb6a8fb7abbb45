/*
 * Checks that concurrent order creation neither drops orders nor reuses order numbers: eight
 * threads, each with its own keep-alive client, post 200 identical orders for one customer and
 * count non-201 replies. The test then reads the orders back four pages at a time and checks the
 * totals and the customer's running sum.
 */
#include <set>

#include "ledger_fixture.h"

using namespace ledger_test;

TEST_F(LedgerTest, EightClientsCreatingOrdersAtOnceLoseNothing) {
  std::int64_t c = customer();
  constexpr int kClients = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kClients; ++t) {
    // The thread index t is captured by value so that each thread keeps its own index. The shared
    // failures counter is atomic because every thread increments it.
    threads.emplace_back([&, t] {
      httplib::Client cli("127.0.0.1", ledger->port());
      cli.set_keep_alive(true);
      httplib::Headers h = {{"Authorization", "Bearer " + token}};
      for (int i = 0; i < kEach; ++i) {
        json body = {{"customer_id", c},
                     {"sold_at", "2024-05-0" + std::to_string(1 + t % 3) + "T10:00"},
                     {"items", {{{"product_id", 7}, {"sale_mode", "piece"}, {"quantity", 3}, {"unit_price", 0.1}}}}};
        auto res = cli.Post("/api/orders", h, body.dump(), "application/json");
        if (!res || res->status != 201) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);

  std::set<std::string> numbers;
  int count = 0;
  // Four pages of 500 can hold 2000 orders, which covers the 1600 expected.
  for (int page = 1; page <= 4; ++page) {
    json list = get("/api/orders?page_size=500&page=" + std::to_string(page)).body["data"];
    for (const auto& o : list) {
      numbers.insert(o["order_no"]);
      EXPECT_EQ(o["total_amount"], 0.3);
      ++count;
    }
  }
  EXPECT_EQ(count, kClients * kEach);
  // A set collapses duplicates, so this fails if two orders share an order number.
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kClients * kEach));
  EXPECT_EQ(get("/api/customers?page_size=100").body["data"][0]["total"], 480);  // 1600 × 0.3
  // The test expects the first page of logs to be full at 500 entries.
  EXPECT_EQ(get("/api/order-operation-logs?page_size=500").body["data"].size(), 500u);
}
