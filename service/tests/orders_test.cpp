/*
 * Drives order creation, editing, voiding and reporting through the HTTP API of a signed-in
 * LedgerTest. line() builds one order line with a null vehicle and zero freight by default, and
 * order() wraps lines with a fixed sale time, paid status and manual price source. The tests check
 * exact amounts and tonnage for each sale mode, order totals and numbering, the refusal message
 * for each invalid input, list order and paging, the operation log of edits and status changes,
 * price recommendations taken from past orders, and the dashboard's day and month totals.
 */
#include "ledger_fixture.h"

using namespace ledger_test;

namespace {

// Fields in more replace the defaults key by key, so each case states only what differs. For
// example, vehicle_type "small" replaces the null.
json line(int product, const char* mode, json quantity, json price, json more = json::object()) {
  json l = {{"product_id", product}, {"sale_mode", mode}, {"quantity", quantity}, {"vehicle_type", nullptr},
            {"unit_price", price},   {"freight_amount", 0}};
  for (auto& [k, v] : more.items()) l[k] = v;
  return l;
}

}  // namespace

// Each case posts its own one-line order for the same customer. Only the fields named in expect
// are compared; the rest of the saved item goes unchecked.
TEST_F(LedgerTest, EveryLineKindIsComputedExactly) {
  std::int64_t c = customer();
  // Worked numbers: gross 3 minus tare 1.2344 is 1.7656, kept as 1.766 net tons, and 1.766 × 0.1 =
  // 0.1766 gives 0.18. With freight, 2.5 t × 30 + 12.5 = 87.5, and the quantity 99 sent is
  // replaced by the net weight.
  struct Case {
    const char* what;
    // Expected tonnage: volume converts at 1.5 t per m3 (2 m3 is 3 t, 1.5 m3 is 2.25 t). A small
    // vehicle counts 9 t, and a large or unpicked one 12 t. Thirty 50 kg bags are 1.5 t, and
    // bricks count 0 t.
    json item;
    // 1.005 is expected to become 1.01 even though the nearest double lies just below 1.005, so
    // amounts must be rounded as decimals. Likewise 0.1 × 3 must be exactly 0.3.
    json expect;  // fields of the saved item
  } cases[] = {
      {"weighed aggregate, tare 1.2344 gross 3",
       line(1, "ton", 1.766, 0.1, {{"tare_weight_ton", 1.2344}, {"gross_weight_ton", 3}, {"weight_ton", 1.766}}),
       {{"quantity", 1.766}, {"quantity_unit", "ton"}, {"net_weight_ton", 1.766}, {"stat_ton", 1.766},
        {"weight_ton", 1.766}, {"line_amount", 0.18}, {"category", "aggregate"}}},
      {"weighed with freight, missing tare counts as 0",
       line(2, "ton_plus_freight", 99, 30, {{"gross_weight_ton", 2.5}, {"freight_amount", 12.5}}),
       {{"quantity", 2.5}, {"tare_weight_ton", 0}, {"net_weight_ton", 2.5}, {"line_amount", 87.5}, {"stat_ton", 2.5}}},
      {"weighed without weights keeps the quantity", line(1, "ton", 4, 10),
       {{"quantity", 4}, {"net_weight_ton", nullptr}, {"line_amount", 40}}},
      {"volume", line(3, "volume_with_freight", 2, 0.1, {{"volume_m3", 2}, {"freight_amount", 0.2}}),
       {{"quantity_unit", "m3"}, {"volume_m3", 2}, {"stat_ton", 3}, {"line_amount", 0.4}, {"weight_ton", nullptr}}},
      {"volume discount", line(4, "volume_discount_with_freight", 1.5, 100),
       {{"stat_ton", 2.25}, {"line_amount", 150}}},
      {"small vehicle", line(3, "vehicle_with_freight", 2, 300, {{"vehicle_type", "small"}}),
       {{"quantity_unit", "vehicle"}, {"stat_ton", 9}, {"vehicle_type", "small"}, {"line_amount", 600}}},
      {"large vehicle", line(3, "vehicle_discount_with_freight", 1, 500, {{"vehicle_type", "large"}}),
       {{"stat_ton", 12}, {"vehicle_type", "large"}}},
      {"vehicle not picked counts as large", line(1, "vehicle_with_freight", 1, 500),
       {{"stat_ton", 12}, {"vehicle_type", nullptr}}},
      {"empty vehicle text is none", line(1, "vehicle_with_freight", 1, 500, {{"vehicle_type", ""}}),
       {{"stat_ton", 12}, {"vehicle_type", nullptr}}},
      {"cement by the ton", line(5, "ton", 2, 400, {{"weight_ton", 2}}),
       {{"quantity_unit", "ton"}, {"stat_ton", 2}, {"weight_ton", 2}, {"category", "cement"}, {"line_amount", 800}}},
      {"cement by the bag", line(6, "bag", 30, 21.5, {{"bag_weight_kg", 50}}),
       {{"quantity_unit", "bag"}, {"stat_ton", 1.5}, {"bag_weight_kg", 50}, {"line_amount", 645}}},
      {"brick", line(7, "piece", 1000, 0.45), {{"quantity_unit", "piece"}, {"stat_ton", 0}, {"line_amount", 450}}},
      {"0.1 × 3 is 0.3", line(8, "piece", 3, 0.1), {{"line_amount", 0.3}}},
      {"1.005 rounds up to 1.01", line(8, "piece", 1, 1.005), {{"line_amount", 1.01}}},
      {"numeric text is read as a number", line(8, "piece", "2", "0.35"), {{"line_amount", 0.7}}},
      {"a vehicle on a line not sold by vehicle is dropped", line(1, "volume_with_freight", 1, 1, {{"vehicle_type", "small"}}),
       {{"vehicle_type", nullptr}, {"stat_ton", 1.5}}},
  };
  // ASSERT stops at the first refused line, since its item would not exist.
  for (const auto& cs : cases) {
    Reply r = order(c, json::array({cs.item}));
    ASSERT_EQ(r.status, 201) << cs.what << ": " << r.raw;
    const json& item = r.body["data"]["items"][0];
    // nlohmann compares integers and floats by value, so an expected 3 matches a stored 3.0.
    for (auto& [k, v] : cs.expect.items()) EXPECT_EQ(item[k], v) << cs.what << " field " << k;
  }
}

TEST_F(LedgerTest, OrderTotalsAndRecord) {
  std::int64_t c = customer("李四", "139");
  // The three lines come to 0.3, 1.01, and 1 vehicle × 0.1 with 0.2 freight.
  Reply r = order(c,
                  {line(8, "piece", 3, 0.1), line(8, "piece", 1, 1.005),
                   line(3, "vehicle_with_freight", 1, 0.1, {{"freight_amount", 0.2}})},
                  {{"payment_status", "unpaid"}, {"notes", "n"}});
  ASSERT_EQ(r.status, 201) << r.raw;
  const json& o = r.body["data"];
  EXPECT_EQ(o["subtotal"], 1.41);  // 0.3 + 1.01 + 0.1
  EXPECT_EQ(o["freight_total"], 0.2);
  // 1.41 subtotal plus 0.2 freight.
  EXPECT_EQ(o["total_amount"], 1.61);
  // New orders are confirmed unless told otherwise.
  EXPECT_EQ(o["status"], "confirmed");
  EXPECT_EQ(o["payment_status"], "unpaid");
  // A sale time given without seconds is stored with ":00".
  EXPECT_EQ(o["sold_at"], "2024-03-05T08:07:00");
  // Order numbers are SO, the sale date, and a four-digit sequence per day. The next order on the
  // same day gets 0002, and a new date restarts at 0001.
  EXPECT_EQ(o["order_no"], "SO20240305-0001");
  EXPECT_EQ(o["customer_name"], "李四");
  EXPECT_EQ(o["customer_phone"], "139");
  EXPECT_EQ(o["items"].size(), 3u);
  EXPECT_EQ(order(c, {line(8, "piece", 1, 1)}).body["data"]["order_no"], "SO20240305-0002");
  // A space-separated time with seconds is accepted too, and its date drives the number.
  EXPECT_EQ(order(c, {line(8, "piece", 1, 1)}, {{"sold_at", "2024-03-06 09:00:00"}}).body["data"]["order_no"],
            "SO20240306-0001");
  // Defaults: paid, now in Beijing time.
  Reply d = post("/api/orders", {{"customer_id", c}, {"items", {line(8, "piece", 1, 1)}}});
  ASSERT_EQ(d.status, 201) << d.raw;
  EXPECT_EQ(d.body["data"]["payment_status"], "paid");
  // 19 characters is YYYY-MM-DDTHH:MM:SS.
  EXPECT_EQ(d.body["data"]["sold_at"].get<std::string>().size(), 19u);

  Reply customers = get("/api/customers?page_size=100");
  // Four orders: 1.61 + 1 + 1 + 1 = 4.61.
  EXPECT_EQ(customers.body["data"][0]["total"], 4.61);
  // The default sale time is the current time, later than the 2024 dates, so it sets last_sale.
  EXPECT_EQ(customers.body["data"][0]["last_sale"], d.body["data"]["sold_at"].get<std::string>().substr(0, 10));
}

TEST_F(LedgerTest, OrderRefusals) {
  std::int64_t c = customer();
  struct Case {
    const char* what;
    json body;
    const char* message;
  } cases[] = {
      {"no customer", {{"items", {line(1, "ton", 1, 1)}}}, "请选择客户"},
      {"unknown customer", {{"customer_id", 999}, {"items", {line(1, "ton", 1, 1)}}}, "客户不存在"},
      {"customer id text", {{"customer_id", "abc"}, {"items", {line(1, "ton", 1, 1)}}}, "客户编号无效"},
      {"no items", {{"customer_id", c}, {"items", json::array()}}, "订单至少需要一条商品明细"},
      {"items not a list", {{"customer_id", c}, {"items", "x"}}, "商品明细必须是列表"},
      {"unknown product", {{"customer_id", c}, {"items", {line(99, "ton", 1, 1)}}}, "第 1 行：商品不存在"},
      {"mode of another category", {{"customer_id", c}, {"items", {line(1, "ton", 1, 1), line(7, "bag", 1, 1)}}},
       "第 2 行：销售方式与商品类别不符"},
      {"zero quantity", {{"customer_id", c}, {"items", {line(7, "piece", 0, 1)}}}, "第 1 行：数量必须大于 0"},
      {"negative quantity", {{"customer_id", c}, {"items", {line(7, "piece", -2, 1)}}}, "第 1 行：数量必须大于 0"},
      {"quantity not a number", {{"customer_id", c}, {"items", {line(7, "piece", true, 1)}}},
       "第 1 行：数量必须是有效数字"},
      {"negative price", {{"customer_id", c}, {"items", {line(7, "piece", 1, -0.01)}}}, "第 1 行：单价不能为负数"},
      {"negative freight", {{"customer_id", c}, {"items", {line(3, "volume_with_freight", 1, 1, {{"freight_amount", -5}})}}},
       "第 1 行：运费不能为负数"},
      {"gross not above tare",
       {{"customer_id", c}, {"items", {line(1, "ton", 1, 1, {{"tare_weight_ton", 3}, {"gross_weight_ton", 3}})}}},
       "第 1 行：毛重必须大于皮重"},
      {"negative tare",
       {{"customer_id", c}, {"items", {line(1, "ton", 1, 1, {{"tare_weight_ton", -1}, {"gross_weight_ton", 3}})}}},
       "第 1 行：皮重不能为负数"},
      {"tare without gross", {{"customer_id", c}, {"items", {line(1, "ton", 1, 1, {{"tare_weight_ton", 1}})}}},
       "第 1 行：请填写毛重"},
      {"net rounds to nothing",
       {{"customer_id", c}, {"items", {line(1, "ton", 1, 1, {{"tare_weight_ton", 1}, {"gross_weight_ton", 1.0004}})}}},
       "第 1 行：净重必须大于 0"},
      {"unknown vehicle", {{"customer_id", c}, {"items", {line(1, "vehicle_with_freight", 1, 1, {{"vehicle_type", "huge"}})}}},
       "第 1 行：车型只能是大车或小车"},
      {"unknown payment status", {{"customer_id", c}, {"payment_status", "later"}, {"items", {line(7, "piece", 1, 1)}}},
       "付款状态无效"},
      {"bad sale time", {{"customer_id", c}, {"sold_at", "2024-02-30T10:00"}, {"items", {line(7, "piece", 1, 1)}}},
       "成交时间格式无效，应为 YYYY-MM-DDTHH:MM"},
      {"line not an object", {{"customer_id", c}, {"items", {5}}}, "第 1 行：商品明细格式错误"},
      {"no price", {{"customer_id", c}, {"items", {{{"product_id", 7}, {"sale_mode", "piece"}, {"quantity", 1}}}}},
       "第 1 行：请填写单价"},
  };
  // The "net rounds to nothing" case gives 1.0004 − 1 = 0.0004, which is 0 at three decimals and
  // is refused like a zero weight.
  for (const auto& cs : cases) {
    Reply r = post("/api/orders", cs.body);
    EXPECT_EQ(r.status, 400) << cs.what << ": " << r.raw;
    EXPECT_EQ(r.message(), cs.message) << cs.what;
  }
  // Nothing was saved; the one log entry is from creating the customer.
  EXPECT_EQ(get("/api/orders?page_size=100").body["data"].size(), 0u);
  EXPECT_EQ(get("/api/order-operation-logs").body["data"].size(), 1u);  // only the customer
}

// Covers the list order, paging and items flag, a full edit with its log entry, and voiding,
// restoring and completing an order with the log entries they leave.
TEST_F(LedgerTest, ListingEditingVoidingAndRestoring) {
  std::int64_t c = customer();
  std::int64_t c2 = customer("王五", "");
  auto make = [&](const char* when) {
    return order(c, {line(7, "piece", 10, 1)}, {{"sold_at", when}}).body["data"]["id"].get<std::int64_t>();
  };
  std::int64_t older = make("2024-03-01T10:00");
  std::int64_t newer = make("2024-03-02T10:00");
  std::int64_t same_time = make("2024-03-02T10:00");

  Reply list = get("/api/orders?page_size=100&include_items=true");
  ASSERT_EQ(list.body["data"].size(), 3u);
  // same_time and newer share a sale time. The one created later is listed first, so ties go to
  // the newer id.
  EXPECT_EQ(list.body["data"][0]["id"], same_time);
  EXPECT_EQ(list.body["data"][1]["id"], newer);
  EXPECT_EQ(list.body["data"][2]["id"], older);
  EXPECT_EQ(list.body["data"][0]["items"].size(), 1u);
  // Items are included only when include_items=true.
  EXPECT_FALSE(get("/api/orders?page_size=100").body["data"][0].contains("items"));
  EXPECT_EQ(get("/api/orders?page_size=2").body["data"].size(), 2u);
  // Page 2 of size 2 holds only the third order, the oldest.
  EXPECT_EQ(get("/api/orders?page_size=2&page=2").body["data"][0]["id"], older);

  // Edit: replaces all items, recomputes, keeps the sale time when absent.
  std::string path = "/api/orders/" + std::to_string(newer);
  // An edit replaces every line. customer_id switches the buyer, and notes may be null.
  Reply edited = patch(path, {{"customer_id", c2},
                              {"notes", nullptr},
                              {"status", "confirmed"},
                              {"payment_status", "unpaid"},
                              {"items",
                               {line(1, "ton", 1.5, 20, {{"gross_weight_ton", 1.5}}),
                                line(6, "bag", 20, 25)}}});
  ASSERT_EQ(edited.status, 200) << edited.raw;
  const json& e = edited.body["data"];
  EXPECT_EQ(e["items"].size(), 2u);
  // 1.5 t (gross 1.5, no tare) × 20 = 30, plus 20 bags × 25 = 500.
  EXPECT_EQ(e["total_amount"], 530);
  EXPECT_EQ(e["customer_name"], "王五");
  // No sold_at was sent, so the sale time is kept.
  EXPECT_EQ(e["sold_at"], "2024-03-02T10:00:00");
  EXPECT_EQ(e["payment_status"], "unpaid");

  Reply log = get("/api/order-operation-logs?page_size=100");
  // The newest log entry comes first.
  const json& entry = log.body["data"][0];
  EXPECT_EQ(entry["action"], "updated");
  EXPECT_EQ(entry["entity_type"], "order");
  EXPECT_EQ(entry["operator_name"], "admin");
  EXPECT_EQ(entry["request_method"], "PATCH");
  EXPECT_EQ(entry["request_path"], path);
  std::set<std::string> fields;
  for (const auto& ch : entry["changes"]) fields.insert(ch["field"]);
  // Changes are keyed by dotted path. items.1 is one entry for a whole line that did not exist
  // before.
  for (const char* f : {"customer_id", "payment_status", "total_amount", "items.0.product_id", "items.0.unit_price",
                        "items.1"})
    EXPECT_TRUE(fields.count(f)) << f << " in " << entry["changes"];

  // Void, then restore.
  Reply v = patch(path + "/status", {{"status", "cancelled"}});
  ASSERT_EQ(v.status, 200);
  // A voided order leaves the default list.
  EXPECT_EQ(get("/api/orders?page_size=100").body["data"].size(), 2u);
  Reply voided = get("/api/orders?status=cancelled&page_size=100&include_items=true");
  ASSERT_EQ(voided.body["data"].size(), 1u);
  EXPECT_EQ(voided.body["data"][0]["id"], newer);
  EXPECT_EQ(get(path).body["data"]["status"], "cancelled");  // any status opens
  // Editing a voided order keeps it voided.
  EXPECT_EQ(patch(path, {{"status", "cancelled"}, {"items", {line(7, "piece", 1, 1)}}}).body["data"]["status"],
            "cancelled");
  // Restoring gives confirmed; completed is also a valid target.
  EXPECT_EQ(patch(path + "/status", {{"status", "confirmed"}}).status, 200);
  EXPECT_EQ(patch(path + "/status", {{"status", "completed"}}).status, 200);
  EXPECT_EQ(patch(path + "/status", {{"status", "gone"}}).status, 400);
  EXPECT_EQ(get("/api/orders?status=completed&page_size=100").body["data"].size(), 1u);

  log = get("/api/order-operation-logs?page_size=100");
  std::vector<std::string> actions;
  for (const auto& l : log.body["data"]) actions.push_back(l["action"]);
  // Newest first: completed, restored, then the edit made while voided (index 2, unchecked), then
  // voided.
  ASSERT_GE(actions.size(), 4u);
  EXPECT_EQ(actions[0], "status_changed");
  EXPECT_EQ(actions[1], "restored");
  EXPECT_EQ(actions[3], "voided");
  EXPECT_EQ(log.body["data"][1]["changes"][0], (json{{"field", "status"}, {"before", "cancelled"}, {"after", "confirmed"}}));

  // An unknown id gives 404 and a non-numeric id 400. page_size outside 1–500 and an unknown
  // status filter are refused.
  EXPECT_EQ(get("/api/orders/99999").status, 404);
  EXPECT_EQ(get("/api/orders/abc").status, 400);
  EXPECT_EQ(patch("/api/orders/99999/status", {{"status", "cancelled"}}).status, 404);
  EXPECT_EQ(get("/api/orders?page_size=0").status, 400);
  EXPECT_EQ(get("/api/orders?page_size=501").status, 400);
  EXPECT_EQ(get("/api/orders?status=lost").status, 400);
}

// Recommendations take the latest price from non-voided sales, matching the customer first and
// then the product and spec. The dashboard counts only today's and this month's non-cancelled
// orders.
TEST_F(LedgerTest, RecommendationsAndDashboard) {
  std::int64_t mine = customer("甲", "1");
  std::int64_t other = customer("乙", "2");
  order(other, {line(3, "vehicle_with_freight", 1, 300, {{"vehicle_type", "small"}})}, {{"sold_at", "2024-01-01T08:00"}});
  // With no vehicle picked, the line is recommended as large.
  order(other, {line(3, "vehicle_with_freight", 1, 320)}, {{"sold_at", "2024-01-02T08:00"}});  // no vehicle: large
  order(mine, {line(1, "ton", 1, 55, {{"tare_weight_ton", 10.5}, {"gross_weight_ton", 30}})}, {{"sold_at", "2024-01-03T08:00"}});
  std::int64_t voided =
      order(mine, {line(3, "vehicle_with_freight", 1, 999, {{"vehicle_type", "small"}})}, {{"sold_at", "2024-01-04T08:00"}})
          .body["data"]["id"];
  // Voiding mine's small-vehicle sale leaves mine with no usable vehicle price.
  patch("/api/orders/" + std::to_string(voided) + "/status", {{"status", "cancelled"}});

  // Builds the query from the given parts and returns just the recommendation, or null when none
  // is found.
  auto reco = [&](std::int64_t cust, const std::string& mode, const std::string& vehicle, const std::string& unit,
                  int product = 3) {
    return get("/api/recommendations?product_id=" + std::to_string(product) + "&customer_id=" + std::to_string(cust) +
               "&sale_mode=" + mode + "&vehicle_type=" + vehicle + "&quantity_unit=" + unit)
        .body["data"]["recommendation"];
  };
  json small = reco(mine, "vehicle_with_freight", "small", "vehicle");
  // With mine's sale voided, the price comes from 乙's matching sale.
  EXPECT_EQ(small["match_scope"], "product_spec");  // mine was voided
  EXPECT_EQ(small["unit_price"], 300);
  EXPECT_EQ(small["source_customer_name"], "乙");
  json none_picked = reco(mine, "vehicle_with_freight", "", "vehicle");
  // An empty vehicle type is matched as large, giving 320.
  EXPECT_EQ(none_picked["unit_price"], 320);
  EXPECT_EQ(reco(mine, "vehicle_with_freight", "large", "vehicle")["unit_price"], 320);
  json weighed = reco(mine, "ton", "-", "ton", 1);
  EXPECT_EQ(weighed["match_scope"], "customer_exact");
  // The recommendation carries the earlier tare, and no vehicle for a weighed line.
  EXPECT_EQ(weighed["tare_weight_ton"], 10.5);
  EXPECT_EQ(weighed["vehicle_type"], nullptr);
  // There were no sales of product 2 and no volume sales, so the result is null.
  EXPECT_TRUE(reco(mine, "ton", "-", "ton", 2).is_null());
  EXPECT_TRUE(reco(mine, "volume_with_freight", "-", "m3").is_null());
  // Without product_id the request is refused.
  EXPECT_EQ(get("/api/recommendations?customer_id=1").status, 400);

  // Dashboard: orders of today (Beijing time) only, cancelled ones left out.
  Reply today = post("/api/orders", {{"customer_id", mine},
                                     {"items", {line(3, "volume_with_freight", 2, 10, {{"freight_amount", 5}}),
                                                line(7, "piece", 100, 0.5)}}});
  ASSERT_EQ(today.status, 201);
  post("/api/orders", {{"customer_id", mine}, {"items", {line(7, "piece", 1, 1000)}}});
  std::int64_t gone = post("/api/orders", {{"customer_id", mine}, {"items", {line(7, "piece", 1, 7)}}}).body["data"]["id"];
  patch("/api/orders/" + std::to_string(gone) + "/status", {{"status", "cancelled"}});
  json d = get("/api/dashboard").body["data"];
  EXPECT_EQ(d["today"]["order_count"], 2);
  // 2 m3 × 10 + 5 freight = 25, plus 100 × 0.5 = 50, plus 1000 gives 1075; the cancelled 7 is left
  // out. The 2 m3 line is also the 3 converted tons, and bricks add none.
  EXPECT_EQ(d["today"]["sales_amount"], 1075);
  EXPECT_EQ(d["today"]["aggregate_converted_ton"], 3);
  // The January 2024 orders fall outside the current month, so the month totals equal today's.
  EXPECT_EQ(d["month"]["order_count"], 2);
  EXPECT_EQ(d["month"]["sales_amount"], 1075);
}

// Repeated reads must match, and every kind of write must show at once in the order list and the
// bundle revision.
TEST_F(LedgerTest, CachedAnswersNeverGoStale) {
  std::int64_t c = customer("旧名", "1");
  order(c, {line(7, "piece", 1, 1)});
  const std::string path = "/api/orders?page_size=100&include_items=true";
  json first = get(path).body["data"];
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(get(path).body["data"], first);  // served again unchanged
  // The bundle revision serves as a marker that must change with every accepted write.
  std::string rev = get("/api/backup/bundle").body["meta"]["revision"];

  // Each kind of write shows at once in the list and the bundle.
  patch("/api/customers/" + std::to_string(c), {{"name", "新名"}});
  // The customer name shown on an order follows a rename right away.
  EXPECT_EQ(get(path).body["data"][0]["customer_name"], "新名");
  std::string rev2 = get("/api/backup/bundle").body["meta"]["revision"];
  EXPECT_NE(rev2, rev);
  order(c, {line(7, "piece", 2, 1)});
  EXPECT_EQ(get(path).body["data"].size(), 2u);
  std::int64_t id = get(path).body["data"][0]["id"];
  patch("/api/orders/" + std::to_string(id) + "/status", {{"status", "cancelled"}});
  // The newest order, now voided, leaves the default list and appears under the cancelled filter.
  EXPECT_EQ(get(path).body["data"].size(), 1u);
  EXPECT_EQ(get("/api/orders?status=cancelled&page_size=100").body["data"].size(), 1u);
  EXPECT_NE(get("/api/backup/bundle").body["meta"]["revision"], rev2);
  // A refused write changes nothing, cached or not.
  std::string rev3 = get("/api/backup/bundle").body["meta"]["revision"];
  // Empty items are refused, so the revision must stay as it was.
  post("/api/orders", {{"customer_id", c}, {"items", json::array()}});
  EXPECT_EQ(get("/api/backup/bundle").body["meta"]["revision"], rev3);
}
