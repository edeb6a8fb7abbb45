// Amounts are stored exactly or refused: bounded so that no line, order or
// sum overflows, and never rounded twice.
#include "ledger_fixture.h"

using namespace ledger_test;

namespace {

json line(int product, const char* mode, json quantity, json price, json more = json::object()) {
  json l = {{"product_id", product}, {"sale_mode", mode}, {"quantity", quantity}, {"unit_price", price}};
  for (auto& [k, v] : more.items()) l[k] = v;
  return l;
}

}  // namespace

TEST_F(LedgerTest, AmountsAreExactOrRefused) {
  std::int64_t c = customer();
  struct Refused {
    const char* what;
    json items;
    const char* message;
  } refused[] = {
      {"1,000,000 pieces at ¥10,000,000", {line(7, "piece", 1000000, 10000000)}, "第 1 行：金额超出上限（每行最多 1 万亿元）"},
      {"3,000,000 × 3,000,000", {line(7, "piece", 3000000, 3000000)}, "第 1 行：金额超出上限（每行最多 1 万亿元）"},
      {"quantity past 10^9", {line(7, "piece", 1000000001, 0)}, "第 1 行：数量不能超过 10 亿"},
      {"quantity of 1e300", {line(7, "piece", 1e300, 1)}, "第 1 行：数量不能超过 10 亿"},
      {"quantity of INT64_MAX", {line(7, "piece", INT64_MAX, 1)}, "第 1 行：数量不能超过 10 亿"},
      {"price past 10^12", {line(7, "piece", 1, 1000000000000.5)}, "第 1 行：单价不能超过 1 万亿元"},
      {"freight past 10^12", {line(3, "volume_with_freight", 1, 1, {{"freight_amount", 2e12}})},
       "第 1 行：运费不能超过 1 万亿元"},
      {"goods and freight together", {line(3, "volume_with_freight", 1, 1e12, {{"freight_amount", 1}})},
       "第 1 行：金额超出上限（每行最多 1 万亿元）"},
      {"gross weight past 10^9 t", {line(1, "ton", 1, 1, {{"gross_weight_ton", 2e9}})}, "第 1 行：毛重不能超过 10 亿吨"},
      {"seven decimals in a price", {line(7, "piece", 1, 0.0049999)}, "第 1 行：单价最多 6 位小数"},
      {"seven decimals as text", {line(7, "piece", "1.0000001", 1)}, "第 1 行：数量最多 6 位小数"},
      {"a tare of 1e-7 t", {line(1, "ton", 1, 1, {{"tare_weight_ton", 1e-7}, {"gross_weight_ton", 2}})},
       "第 1 行：皮重最多 6 位小数"},
      {"a binary fraction the sender did not type", {line(7, "piece", 0.1 + 0.2, 1)}, "第 1 行：数量最多 6 位小数"},
      {"two lines past the order bound", {line(7, "piece", 1000000, 600000), line(8, "piece", 1000000, 600000)},
       "订单总额超出上限（最多 1 万亿元）"},
  };
  for (const auto& r : refused) {
    Reply got = post("/api/orders", {{"customer_id", c}, {"items", r.items}});
    EXPECT_EQ(got.status, 400) << r.what << ": " << got.raw;
    EXPECT_EQ(got.message(), r.message) << r.what;
  }
  EXPECT_EQ(get("/api/orders?page_size=100").body["data"].size(), 0u);

  struct Kept {
    const char* what;
    json item;
    json line_amount;
  } kept[] = {
      {"the largest line", line(7, "piece", 1000000000, 1000), 1000000000000},
      {"0.004999 rounds once, to 0", line(7, "piece", 1, 0.004999), 0},
      {"0.005 rounds up once", line(7, "piece", 1, 0.005), 0.01},
      {"six decimals on both", line(7, "piece", 0.000001, 999999.999999), 1},
      {"trailing zeros are not decimals", line(7, "piece", "2.50000000", "1.2000000"), 3},
      {"the quantity beside weights is not read", line(1, "ton", 0.1 + 0.2, 10, {{"gross_weight_ton", 2}}), 20},
  };
  for (const auto& k : kept) {
    Reply got = post("/api/orders", {{"customer_id", c}, {"items", {k.item}}});
    ASSERT_EQ(got.status, 201) << k.what << ": " << got.raw;
    EXPECT_EQ(got.body["data"]["items"][0]["line_amount"], k.line_amount) << k.what;
  }
  EXPECT_EQ(get("/api/customers?page_size=100").status, 200);
  EXPECT_EQ(get("/api/dashboard").status, 200);
}

TEST_F(LedgerTest, TheWholeLedgerStaysWithinWhatItsSumsHold) {
  std::int64_t c = customer();
  json largest = line(7, "piece", 1000000000, 1000);  // ¥10^12, the most one line may be
  for (int i = 0; i < 9; ++i) ASSERT_EQ(post("/api/orders", {{"customer_id", c}, {"items", {largest}}}).status, 201) << i;
  Reply over = post("/api/orders", {{"customer_id", c}, {"items", {line(8, "piece", 1, 0.01)}}});
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.message(), "账本所有订单的金额合计将超出上限（最多 9 万亿元），未保存");
  EXPECT_EQ(get("/api/customers?page_size=100").body["data"][0]["total"], 9000000000000);
  for (const char* path : {"/api/dashboard", "/api/backup/bundle", "/api/export/sql", "/api/orders?page_size=100&include_items=true"})
    EXPECT_EQ(get(path).status, 200) << path;
  // A voided order still counts: restoring it must not pass the bound either.
  json first = get("/api/orders?page_size=1").body["data"][0];
  std::string status = "/api/orders/" + std::to_string(first["id"].get<std::int64_t>()) + "/status";
  EXPECT_EQ(patch(status, {{"status", "cancelled"}}).status, 200);
  EXPECT_EQ(post("/api/orders", {{"customer_id", c}, {"items", {line(8, "piece", 1, 0.01)}}}).status, 400);
}
