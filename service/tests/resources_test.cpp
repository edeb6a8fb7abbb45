/*
 * Drives the ledger's resource routes through the LedgerTest fixture: built-in products,
 * customers, settings and brick price rows. Each test writes with the fixture's post, patch, put
 * and del helpers, checks the reply and then reads the stored state back with get. Most tests
 * finish by reading the operation log, newest entry first, to see that each change left an entry
 * with its per-field changes.
 */
#include "ledger_fixture.h"

using namespace ledger_test;

TEST_F(LedgerTest, ProductsAreTheBuiltIns) {
  json p = get("/api/products").body["data"];
  // Ids 1 to 8 follow listing order, which is why other tests can use product 7 (a brick) and
  // product 8 by number.
  ASSERT_EQ(p.size(), 8u);
  const char* codes[] = {"WASHED_SAND", "RIVER_SAND", "STONE_1_3", "STONE_0_5",
                         "CEMENT_325",  "CEMENT_425", "RED_BRICK", "CEMENT_BRICK"};
  const char* units[] = {"ton", "ton", "ton", "ton", "bag", "bag", "piece", "piece"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(p[i]["id"], i + 1);
    EXPECT_EQ(p[i]["code"], codes[i]);
    EXPECT_EQ(p[i]["default_unit"], units[i]);
  }
  EXPECT_EQ(p[6]["name"], "红砖");
  EXPECT_EQ(p[0]["category"], "aggregate");
}

TEST_F(LedgerTest, Customers) {
  std::int64_t a = customer("甲", "1");
  // The customer helper returns the new record's id.
  std::int64_t b = customer("甲", "1");  // names need not be unique
  EXPECT_NE(a, b);
  json list = get("/api/customers?page_size=100").body["data"];
  ASSERT_EQ(list.size(), 2u);
  // b was created second, so newest-first puts it at index 0.
  EXPECT_EQ(list[0]["id"], b);  // newest first
  EXPECT_EQ(list[0]["total"], 0);
  EXPECT_TRUE(list[0]["last_sale"].is_null());
  // "YYYY-MM-DDTHH:MM:SS" is 19 characters long, so substr(19) must be exactly the offset. That
  // means no fractional seconds and a fixed +08:00 zone.
  EXPECT_EQ(list[0]["updated_at"].get<std::string>().substr(19), "+08:00");

  // A name made only of spaces counts as missing. A number given for phone is refused rather than
  // converted.
  EXPECT_EQ(post("/api/customers", {{"name", "  "}, {"phone", ""}}).message(), "请填写客户名称");
  EXPECT_EQ(post("/api/customers", {{"name", "x"}, {"phone", 12}}).message(), "电话必须是文本");
  // All four fields change and the name is trimmed. The log check below expects one change per
  // field.
  Reply upd = patch("/api/customers/" + std::to_string(a), {{"name", " 甲2 "}, {"phone", "2"}, {"address", "a"}, {"notes", "n"}});
  ASSERT_EQ(upd.status, 200);
  EXPECT_EQ(upd.body["data"]["name"], "甲2");
  // An unknown numeric id gives 404, and an id that is not a number gives 400.
  EXPECT_EQ(patch("/api/customers/999", {{"name", "x"}}).status, 404);
  EXPECT_EQ(patch("/api/customers/x1", {{"name", "x"}}).status, 400);

  // One order (even a voided one) keeps the customer.
  Reply o = post("/api/orders", {{"customer_id", a},
                                 {"items", {{{"product_id", 7}, {"sale_mode", "piece"}, {"quantity", 1}, {"unit_price", 1}}}}});
  // The order is cancelled at once, yet it still blocks deleting the customer.
  patch("/api/orders/" + std::to_string(o.body["data"]["id"].get<std::int64_t>()) + "/status", {{"status", "cancelled"}});
  Reply refused = del("/api/customers/" + std::to_string(a));
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.message(), "该客户已有销售订单，不能删除；可编辑客户信息");
  // a sits at index 1, behind the newer b. The cancelled order does not count toward its total.
  EXPECT_EQ(get("/api/customers?page_size=100").body["data"][1]["total"], 0);  // voided: not counted
  EXPECT_EQ(del("/api/customers/" + std::to_string(b)).status, 200);
  // A second delete of the same id gives 404 rather than a repeated success.
  EXPECT_EQ(del("/api/customers/" + std::to_string(b)).status, 404);

  json log = get("/api/order-operation-logs?page_size=100").body["data"];
  EXPECT_EQ(log[0]["action"], "customer_deleted");
  // A deletion records the name it removed as before, with null as after.
  EXPECT_EQ(log[0]["changes"][0], (json{{"field", "name"}, {"before", "甲"}, {"after", nullptr}}));
  bool saw_update = false;
  for (const auto& l : log)
    if (l["action"] == "customer_updated") {
      saw_update = true;
      // The update entry is labelled with the name after the change.
      EXPECT_EQ(l["entity_label"], "甲2");
      EXPECT_EQ(l["changes"].size(), 4u);
    }
  EXPECT_TRUE(saw_update);
}

TEST_F(LedgerTest, Settings) {
  json s = get("/api/settings").body["data"];
  EXPECT_EQ(s, (json{{"app_title", "Quillory"}, {"logo_data_url", ""}, {"menu_icons_json", "{}"},
                     {"registration_open", true}, {"registration_limit", 5}}));
  std::string icons = R"({"dashboard":"fa-solid fa-truck-fast","sale":"fa-chart-line"})";
  // Only three fields are sent. The reply still carries every setting, and the title comes back
  // trimmed.
  Reply r = put("/api/settings", {{"app_title", " 建材店 "}, {"menu_icons_json", icons},
                                  {"logo_data_url", "data:image/png;base64,iVBORw0KGgo="}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["data"]["app_title"], "建材店");
  EXPECT_EQ(r.body["data"]["registration_limit"], 5);  // the whole record comes back
  EXPECT_EQ(get("/api/settings").body["data"]["menu_icons_json"], icons);

  // Each case sends one bad field and must get 400 with that field's message. The title check
  // after the loop shows that none of them changed the stored record.
  struct Case {
    json body;
    const char* message;
  } cases[] = {
      {{{"menu_icons_json", "null"}}, "菜单图标配置必须是 JSON 对象"},
      {{{"menu_icons_json", "[1]"}}, "菜单图标配置必须是 JSON 对象"},
      {{{"menu_icons_json", "{bad"}}, "菜单图标配置必须是 JSON 对象"},
      {{{"registration_limit", 0}}, "注册上限必须是 1 到 100 之间的整数"},
      {{{"registration_limit", 101}}, "注册上限必须是 1 到 100 之间的整数"},
      {{{"registration_limit", 2.5}}, "注册上限必须是 1 到 100 之间的整数"},
      {{{"registration_limit", "5"}}, "注册上限必须是 1 到 100 之间的整数"},
      {{{"registration_open", "false"}}, "允许注册必须是 true 或 false"},
      {{{"logo_data_url", "http://x/logo.png"}}, "品牌图标必须是图片文件"},
      {{{"logo_data_url", "data:text/html,<b>"}}, "品牌图标必须是图片文件"},
      {{{"logo_data_url", "data:image/png;base64," + std::string(3 * 1024 * 1024, 'A')}}, "品牌图标不能超过 3MB"},
      {{{"app_title", std::string(65, 't')}}, "应用标题最多 64 个字符"},
      {{{"app_title", 5}}, "应用标题必须是文本"},
  };
  for (const auto& c : cases) {
    Reply bad = put("/api/settings", c.body);
    EXPECT_EQ(bad.status, 400) << c.body.dump().substr(0, 80);
    EXPECT_EQ(bad.message(), c.message) << c.body.dump().substr(0, 80);
  }
  EXPECT_EQ(get("/api/settings").body["data"]["app_title"], "建材店");
  // A 2 MiB logo (about 2.8 M characters) fits.
  EXPECT_EQ(put("/api/settings", {{"logo_data_url", "data:image/png;base64," + std::string(2796203, 'A')}}).status, 200);
  EXPECT_EQ(put("/api/settings", {{"logo_data_url", ""}}).status, 200);
  // Two fields change here, which is why the newest log entry must list exactly two changes.
  EXPECT_EQ(put("/api/settings", {{"registration_limit", 100}, {"registration_open", false}}).status, 200);

  json log = get("/api/order-operation-logs?page_size=100").body["data"];
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0]["action"], "settings_updated");
  EXPECT_EQ(log[0]["entity_type"], "settings");
  EXPECT_EQ(log[0]["changes"].size(), 2u);
}

TEST_F(LedgerTest, BrickPriceRows) {
  EXPECT_EQ(get("/api/brick-specs").body["data"], json::array());
  json rows = json::array({
      {{"product_code", "RED_BRICK"}, {"min_quantity", 101}, {"max_quantity", nullptr}, {"unit_price", 0.45}},
      {{"product_code", "RED_BRICK"}, {"min_quantity", 1}, {"max_quantity", 100}, {"unit_price", 0.5}},
      {{"product_code", "CEMENT_BRICK"}, {"min_quantity", 1}, {"max_quantity", 1}, {"unit_price", 0}},
  });
  // Rows arrive unsorted, with an open-ended first range (null max) and a zero price, both of
  // which are accepted.
  Reply r = put("/api/brick-specs", {{"specs", rows}});
  ASSERT_EQ(r.status, 200) << r.raw;
  json saved = r.body["data"];
  ASSERT_EQ(saved.size(), 3u);
  // Rows are kept in the order sent, not sorted by min_quantity.
  EXPECT_EQ(saved[0]["min_quantity"], 101);  // kept in the order sent
  EXPECT_TRUE(saved[0]["max_quantity"].is_null());
  // active is not sent and defaults to true.
  EXPECT_EQ(saved[0]["active"], true);
  EXPECT_EQ(saved[1]["unit_price"], 0.5);
  EXPECT_EQ(get("/api/brick-specs").body["data"], saved);

  struct Case {
    json row;
    const char* message;
  } cases[] = {
      {{{"product_code", "GLASS"}, {"min_quantity", 1}, {"unit_price", 1}}, "砖类规格只能是红砖或水泥砖"},
      {{{"product_code", "RED_BRICK"}, {"min_quantity", 0}, {"unit_price", 1}}, "红砖第 2 个区间：最小块数必须是正整数"},
      {{{"product_code", "RED_BRICK"}, {"min_quantity", 1.5}, {"unit_price", 1}}, "红砖第 2 个区间：最小块数必须是正整数"},
      {{{"product_code", "RED_BRICK"}, {"min_quantity", 5}, {"max_quantity", 4}, {"unit_price", 1}},
       "红砖第 2 个区间：最大块数不能小于最小块数"},
      {{{"product_code", "RED_BRICK"}, {"min_quantity", 5}, {"unit_price", -1}}, "红砖第 2 个区间：请填写有效单价"},
      {{{"product_code", "RED_BRICK"}, {"min_quantity", 5}}, "红砖第 2 个区间：请填写有效单价"},
  };
  for (const auto& c : cases) {
    // Each bad row follows one valid row, so the message names the product and the range by its
    // position counting from 1, here the second.
    json body = {{"specs", {rows[0], c.row}}};
    Reply bad = put("/api/brick-specs", body);
    EXPECT_EQ(bad.status, 400) << c.row;
    EXPECT_EQ(bad.message(), c.message) << c.row;
  }
  // The list must sit under specs. Any other key is refused, and the saved rows stay as they were.
  EXPECT_EQ(put("/api/brick-specs", {{"rows", rows}}).status, 400);
  EXPECT_EQ(get("/api/brick-specs").body["data"], saved);
  // An empty list clears every row.
  EXPECT_EQ(put("/api/brick-specs", {{"specs", json::array()}}).body["data"], json::array());

  json log = get("/api/order-operation-logs?page_size=100").body["data"];
  EXPECT_EQ(log[0]["action"], "brick_specs_updated");
  // Clearing three rows logs one change per removed row, with fields named specs.<index>.
  EXPECT_EQ(log[0]["changes"].size(), 3u);  // three rows removed
  EXPECT_EQ(log[0]["changes"][0]["field"], "specs.0");
}
