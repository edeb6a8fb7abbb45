/*
 * Tests the backup, export and restore endpoints against one known ledger state.
 * `BackupTest::SetUp` creates three customers (one with no orders, one with a NUL inside its
 * phone) and three orders (one cancelled), then writes brick rows and settings. `bundle()` and
 * `revision()` read that state back. Most tests take the revision before and after each refused
 * request, which proves the refusal changed nothing. Outside programs run through `std::system`:
 * the sqlite3 shell checks that dumps load and LibreOffice checks that workbooks open.
 * `edit_first_row` and `brick_order` edit a good dump as text into rows the service itself would
 * never write.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include "ledger_fixture.h"

using namespace ledger_test;

namespace {

// Builds one order line. Keys in `more` are added last, so they overwrite the four base fields if
// they share a name.
json line(int product, const char* mode, double quantity, double price, json more = json::object()) {
  json l = {{"product_id", product}, {"sale_mode", mode}, {"quantity", quantity}, {"unit_price", price}};
  for (auto& [k, v] : more.items()) l[k] = v;
  return l;
}

// Reads a whole file as bytes. Binary mode keeps any '\r' intact, which the dump checks depend on.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every line kind, a voided order, brick rows and settings.
void fill(LedgerTest& t, std::function<Reply(const std::string&, const json&)> post,
          std::function<Reply(const std::string&, const json&)> put,
          std::function<Reply(const std::string&, const json&)> patch, std::int64_t c1, std::int64_t c2) {
  (void)t;
  // The replies are not checked here. Later tests assert on what these posts created, such as
  // three orders, ten lines and two brick rows.
  post("/api/orders", {{"customer_id", c1},
                       {"sold_at", "2024-03-05T08:07"},
                       {"items",
                        {line(1, "ton", 1.766, 0.1, {{"tare_weight_ton", 1.2344}, {"gross_weight_ton", 3}}),
                         line(2, "ton_plus_freight", 1, 30, {{"gross_weight_ton", 2.5}, {"freight_amount", 12.5}}),
                         line(3, "volume_with_freight", 2, 50), line(4, "volume_discount_with_freight", 1.5, 40)}}});
  // The notes hold a single quote and a newline, so the SQL dump must escape both and keep them
  // across a round trip.
  post("/api/orders", {{"customer_id", c2},
                       {"payment_status", "unpaid"},
                       {"notes", "带'引号\n和换行"},
                       {"items",
                        {line(3, "vehicle_with_freight", 2, 300, {{"vehicle_type", "small"}}),
                         line(3, "vehicle_discount_with_freight", 1, 500), line(5, "ton", 2, 400),
                         line(6, "bag", 30, 21.5), line(7, "piece", 1000, 0.45)}}});
  // The third order is cancelled through its status endpoint, using the id from the create reply.
  // The bundle still counts it.
  Reply v = post("/api/orders", {{"customer_id", c2}, {"items", {line(8, "piece", 3, 0.1)}}});
  patch("/api/orders/" + std::to_string(v.body["data"]["id"].get<std::int64_t>()) + "/status", {{"status", "cancelled"}});
  // `CEMENT_BRICK` has a null `max_quantity`, which the Excel export later shows as 无上限.
  put("/api/brick-specs", {{"specs",
                            {{{"product_code", "RED_BRICK"}, {"min_quantity", 1}, {"max_quantity", 100}, {"unit_price", 0.5}},
                             {{"product_code", "CEMENT_BRICK"}, {"min_quantity", 1}, {"max_quantity", nullptr}, {"unit_price", 0.8}}}}});
  put("/api/settings", {{"app_title", "建材店"}, {"menu_icons_json", R"({"sale":"fa-solid fa-cart-shopping"})"}});
}

}  // namespace

class BackupTest : public LedgerTest {
 protected:
  // The base `SetUp` runs first so the ledger and token exist before any data is posted.
  void SetUp() override {
    LedgerTest::SetUp();
    c1 = customer("甲", "1");
    c2 = customer("乙", "2");
    // Passing an explicit length of 19 keeps the embedded NUL: "电话" is 6 bytes, "\0" is 1, and
    // "带空字符" is 12. The dump must carry that byte through.
    customer("没有订单的客户", std::string("电话\0带空字符", 19));
    // `fill` is a free function, so the fixture's protected `post`, `put` and `patch` are passed
    // to it as lambdas.
    fill(*this, [this](auto& p, auto& b) { return post(p, b); }, [this](auto& p, auto& b) { return put(p, b); },
         [this](auto& p, auto& b) { return patch(p, b); }, c1, c2);
  }
  // A failed fetch is flagged with a non-fatal `EXPECT` and the body is still returned, so the
  // caller's own checks report what went wrong.
  json bundle() {
    Reply r = get("/api/backup/bundle");
    EXPECT_EQ(r.status, 200);
    return r.body;
  }
  // The revision stands for the whole ledger state. Tests use it as the proof that a request did
  // or did not change anything.
  std::string revision() { return bundle()["meta"]["revision"]; }
  std::int64_t c1 = 0, c2 = 0;
};

TEST_F(BackupTest, BundleIsCompleteAndStable) {
  json b = bundle();
  const json& meta = b["meta"];
  // The checks below are exact: the revision is 64 characters long, and the stem starts with
  // "ledger-" and ends with the revision's first 12 characters.
  EXPECT_EQ(meta["revision"].get<std::string>().size(), 64u);
  EXPECT_EQ(meta["export_scope"], "all");
  std::string stem = meta["file_stem"];
  EXPECT_EQ(stem.rfind("ledger-", 0), 0u);
  EXPECT_EQ(stem.substr(stem.size() - 12), meta["revision"].get<std::string>().substr(0, 12));
  for (char ch : stem) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_');
  EXPECT_EQ(b["data"]["orders"].size(), 3u);  // every status
  EXPECT_EQ(b["data"]["customers"].size(), 3u);
  EXPECT_EQ(b["data"]["products"].size(), 8u);
  EXPECT_EQ(b["data"]["product_specs"].size(), 8u);
  EXPECT_EQ(b["data"]["brick_specs"].size(), 2u);
  EXPECT_TRUE(b["data"]["settings"].is_object());
  std::string sql = b["sql"];
  // The dump starts with the marker, then the schema version, then this bundle's revision, each on
  // its own '\n'-ended line.
  EXPECT_EQ(sql.rfind("-- QUILLORY_SQL_BACKUP\n-- schema_version: 1\n-- revision: " + meta["revision"].get<std::string>() + "\n", 0), 0u);
  EXPECT_EQ(sql.find('\r'), std::string::npos);
  // The `accounts` and `sessions` tables are left out of the dump, so a restore cannot replace who
  // may log in.
  EXPECT_EQ(sql.find("accounts"), std::string::npos);
  EXPECT_EQ(sql.find("sessions"), std::string::npos);

  // Same state, same revision; reading changes nothing; any change moves it.
  EXPECT_EQ(revision(), meta["revision"]);
  get("/api/orders?page_size=100");
  EXPECT_EQ(revision(), meta["revision"]);
  // Writing the title it already has leaves the revision unchanged. Only a real change moves it.
  put("/api/settings", {{"app_title", "建材店"}});  // no actual change
  EXPECT_EQ(revision(), meta["revision"]);
  put("/api/settings", {{"app_title", "另一个"}});
  EXPECT_NE(revision(), meta["revision"]);

  // The file is named after the bundle's stem, whether the dump was made
  // alone, beside the bundle, or for an asker that held its revision.
  put("/api/settings", {{"app_title", "第三个"}});
  Reply sql_file = get("/api/export/sql");
  EXPECT_EQ(sql_file.header("Content-Type"), "application/sql; charset=utf-8");
  EXPECT_EQ(sql_file.raw.rfind("-- QUILLORY_SQL_BACKUP\n", 0), 0u);
  json now = bundle();
  // The expected file name is taken from a bundle fetched after the SQL export, which shows that
  // both name the same state.
  std::string named = "\"" + now["meta"]["file_stem"].get<std::string>() + ".sql\"";
  EXPECT_NE(sql_file.header("Content-Disposition").find(named), std::string::npos) << sql_file.header("Content-Disposition");
  EXPECT_NE(get("/api/export/sql").header("Content-Disposition").find(named), std::string::npos);
  put("/api/settings", {{"app_title", "第三个"}});  // a new generation of the same revision
  std::string held = "\"" + now["meta"]["revision"].get<std::string>() + "\"";
  // `held` is the current revision, so this conditional request gets 304. The SQL export that
  // follows must still use the same stem.
  EXPECT_EQ(ledger->call("GET", "/api/backup/bundle", std::nullopt, token, {{"If-None-Match", held}}).status, 304);
  EXPECT_NE(get("/api/export/sql").header("Content-Disposition").find(named), std::string::npos);
}

TEST_F(BackupTest, AClientThatHoldsTheRevisionGetsNoBody) {
  json b = bundle();
  std::string rev = b["meta"]["revision"];
  for (const char* path : {"/api/backup/bundle", "/api/export/sql"}) {
    // Both endpoints send the revision in quotes as their ETag.
    EXPECT_EQ(get(path).header("ETag"), "\"" + rev + "\"") << path;
    struct Case {
      std::string held;
      int status;
    } cases[] = {{"\"" + rev + "\"", 304}, {rev, 304},     {"W/\"" + rev + "\"", 304}, {"\"other\", \"" + rev + "\"", 304},
                 {"*", 304},               {"\"other\"", 200}, {"\"" + rev.substr(1) + "\"", 200}};
    // A match may be bare, quoted, weak (`W/`), one item of a list, or `*`. A different tag, or
    // the revision missing its first character, gets the full 200 reply.
    for (const auto& c : cases) {
      Reply r = ledger->call("GET", path, std::nullopt, token, {{"If-None-Match", c.held}});
      EXPECT_EQ(r.status, c.status) << path << " " << c.held;
      EXPECT_EQ(r.header("ETag"), "\"" + rev + "\"") << path;
      if (c.status == 304) {
        // A 304 has an empty body, but it still carries the ETag checked above.
        EXPECT_TRUE(r.raw.empty()) << path;
      }
    }
  }
  // The dump is the same text whether asked alone or in the bundle.
  EXPECT_EQ(get("/api/export/sql").raw, b["sql"].get<std::string>());

  // A write that changes nothing keeps the revision; a change gives a new one.
  put("/api/settings", {{"app_title", "建材店"}});
  // The title is put back to the value it already had, so `rev` still matches and the reply is
  // 304.
  EXPECT_EQ(ledger->call("GET", "/api/backup/bundle", std::nullopt, token, {{"If-None-Match", "\"" + rev + "\""}}).status, 304);
  put("/api/settings", {{"app_title", "新名字"}});
  Reply changed = ledger->call("GET", "/api/backup/bundle", std::nullopt, token, {{"If-None-Match", "\"" + rev + "\""}});
  ASSERT_EQ(changed.status, 200);
  std::string now = changed.body["meta"]["revision"];
  EXPECT_NE(now, rev);
  EXPECT_EQ(changed.header("ETag"), "\"" + now + "\"");
  EXPECT_EQ(changed.body["data"]["settings"]["app_title"], "新名字");
  // The SQL export compares the held tag with the new revision too, so the old tag now gets a full
  // reply.
  EXPECT_EQ(ledger->call("GET", "/api/export/sql", std::nullopt, token, {{"If-None-Match", "\"" + rev + "\""}}).status, 200);

  // Pages may send the header across origins.
  Reply pre = ledger->call("OPTIONS", "/api/backup/bundle", std::nullopt, "",
                           {{"Origin", "quillory://localhost"},
                            {"Access-Control-Request-Method", "GET"},
                            {"Access-Control-Request-Headers", "authorization,if-none-match"}});
  // A cross-origin preflight must list If-None-Match among the allowed headers, or browsers could
  // not send the conditional request.
  EXPECT_EQ(pre.header("Access-Control-Allow-Headers"), "Authorization, If-None-Match");
}

// The data and the dump of a bundle are built at once on two connections;
// writes landing meanwhile must never make them tell two states.
TEST_F(BackupTest, ABundleBuiltWhileWritesLandHoldsOneState) {
  // The writer thread keeps renaming the app, `n` counting up, until `stop` is set.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int n = 0; !stop; ++n) put("/api/settings", {{"app_title", "店" + std::to_string(n)}});
  });
  // Each bundle's dump must contain the quoted title that its data reports. Data and dump from two
  // different writes would fail this for some bundle.
  for (int i = 0; i < 20; ++i) {
    json b = bundle();
    std::string title = b["data"]["settings"]["app_title"];
    EXPECT_NE(b["sql"].get<std::string>().find("'" + title + "'"), std::string::npos) << title;
  }
  stop = true;
  writer.join();
}

TEST_F(BackupTest, DumpRoundTripsThroughAnEmptyService) {
  json before = bundle();
  std::string sql = before["sql"];

  // The sqlite3 shell loads it unchanged.
  auto dir = make_temp_dir();
  std::ofstream(dir / "dump.sql", std::ios::binary) << sql;
  std::string cmd = "sqlite3 " + (dir / "check.db").string() + " < " + (dir / "dump.sql").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::filesystem::remove_all(dir);

  // The restore runs into a separate, fresh service that is signed in under a different account.
  Ledger other;
  std::string t2 = other.sign_up("someone", "else");
  Reply r = other.call("POST", "/api/restore/sql", json{{"sql", sql}}, t2);
  ASSERT_EQ(r.status, 200) << r.raw;
  // These are the counts of `fill`: 3 orders, 3 customers, 10 lines (4 + 5 + 1) and 2 brick rows.
  EXPECT_EQ(r.body["data"]["counts"], (json{{"orders", 3}, {"customers", 3}, {"items", 10}, {"brick_specs", 2}}));
  json after = other.call("GET", "/api/backup/bundle", std::nullopt, t2).body;
  // The revision after the restore equals the original, so it depends on the restored data and not
  // on accounts or sessions.
  EXPECT_EQ(after["meta"]["revision"], before["meta"]["revision"]);
  EXPECT_EQ(after["data"], before["data"]);
  // Every listing and the dashboard must read the same in both services.
  for (const char* path : {"/api/orders?page_size=100&include_items=true", "/api/customers?page_size=100",
                           "/api/dashboard", "/api/order-operation-logs?page_size=100", "/api/settings"})
    EXPECT_EQ(other.call("GET", path, std::nullopt, t2).body, get(path).body) << path;
  // The restoring account and its session are untouched.
  EXPECT_EQ(other.call("GET", "/api/auth/me", std::nullopt, t2).body["data"]["username"], "someone");
  // New orders keep numbering above what came back.
  Reply next = other.call("POST", "/api/orders",
                          json{{"customer_id", c1}, {"sold_at", "2024-03-05T09:00"}, {"items", {line(7, "piece", 1, 1)}}}, t2);
  // This sale shares its date, 2024-03-05, with the first restored order, so its number must
  // continue after the restored ones instead of starting over.
  EXPECT_EQ(next.body["data"]["order_no"], "SO20240305-0002");
}

TEST_F(BackupTest, HostileDumpsAreRefusedWithNothingChanged) {
  std::string good = bundle()["sql"];
  std::string rev = revision();
  // `with` appends one extra statement to an otherwise valid dump, so only that statement can be
  // the cause of a refusal.
  auto with = [&](const std::string& extra) { return good + extra; };
  std::string v2 = good;
  // 17 is the length of "schema_version: 1". Only the digit changes.
  v2.replace(v2.find("schema_version: 1"), 17, "schema_version: 2");
  std::string no_version = good;
  // 21 is the length of "-- schema_version: 1\n", so the whole line goes.
  no_version.erase(no_version.find("-- schema_version: 1\n"), 21);
  struct Case {
    const char* what;
    std::string sql;
  } cases[] = {
      {"drop table", with("DROP TABLE customers;\n")},
      {"attach", with("ATTACH DATABASE '/tmp/quillory-evil.db' AS evil;\n")},
      {"pragma", with("PRAGMA writable_schema = ON;\n")},
      {"trigger", with("CREATE TRIGGER wipe AFTER INSERT ON customers BEGIN DELETE FROM orders; END;\n")},
      {"view", with("CREATE VIEW v AS SELECT 1;\n")},
      {"update accounts", with("UPDATE accounts SET password_hash = 'x';\n")},
      {"insert into accounts", with("INSERT INTO accounts(username, password_hash, created_at) VALUES ('evil', 'x', 'y');\n")},
      {"delete", with("DELETE FROM customers;\n")},
      {"update", with("UPDATE customers SET name = 'x';\n")},
      {"select", with("SELECT * FROM customers;\n")},
      {"function", with("INSERT INTO brick_specs VALUES (90, 9, 'RED_BRICK', 1, NULL, abs(-1), 1);\n")},
      {"a function behind an operator", with("INSERT INTO customers VALUES (97, 'a' LIKE 'a', '', '', '', 'x', 'x');\n")},
      {"a function behind json's arrow", with("INSERT INTO customers VALUES (96, '{\"a\":1}' ->> 'a', '', '', '', 'x', 'x');\n")},
      {"a function in what an insert returns",
       with("INSERT INTO customers VALUES (95, 'a', '', '', '', 'x', 'x') RETURNING zeroblob(209715200);\n")},
      {"an upsert that updates", with("INSERT INTO customers VALUES (1, 'x', '', '', '', 'x', 'x') ON CONFLICT(id) DO "
                                      "UPDATE SET name = 'y';\n")},
      {"rows from a common table expression",
       with("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 1000000) INSERT INTO customers "
            "SELECT i + 1000, 'c', '', '', '', 'x', 'x' FROM n;\n")},
      {"insert from select", with("INSERT INTO customers SELECT id + 100, name, phone, address, notes, created_at, "
                                  "updated_at FROM customers;\n")},
      {"statement after a string that looks closed",
       with("INSERT INTO customers VALUES (99, 'a\\'); DROP TABLE orders; --', '', '', '', 'x', 'x');\n")},
      {"statement hidden after a doubled quote", with("INSERT INTO customers VALUES (98, 'it''s', '', '', '', 'x', 'x'); DROP TABLE orders;\n")},
      {"temp table", with("CREATE TEMP TABLE t (x);\n")},
      {"crlf marker", "-- QUILLORY_SQL_BACKUP\r\n" + good.substr(23)},
      {"bom", "\xEF\xBB\xBF" + good},
      {"leading blank", "\n" + good},
      {"unknown schema version", v2},
      {"no schema version", no_version},
      {"broken reference", with("INSERT INTO orders VALUES (50, 'SO1-1', 999, 'confirmed', 'paid', 'manual', "
                                "'2024-01-01T00:00:00', '', 0, 0, 0, 'x', 'x');\n")},
      {"bad enumeration", with("INSERT INTO orders VALUES (51, 'SO1-2', 1, 'lost', 'paid', 'manual', "
                               "'2024-01-01T00:00:00', '', 0, 0, 0, 'x', 'x');\n")},
      {"text where a number belongs", with("INSERT INTO brick_specs VALUES (91, 9, 'RED_BRICK', 'one', NULL, 5, 1);\n")},
      {"duplicate row", with("INSERT INTO customers VALUES (1, 'x', '', '', '', 'x', 'x');\n")},
      {"a table twice", with("CREATE TABLE customers (id INTEGER);\n")},
      {"garbage", with("this is not sql;\n")},
      {"empty", ""},
  };
  // Each case must get 400, a non-empty message and an unchanged revision. Otherwise one of them
  // changed the ledger before it was refused.
  for (const auto& c : cases) {
    Reply r = post("/api/restore/sql", {{"sql", c.sql}});
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.raw;
    EXPECT_FALSE(r.message().empty()) << c.what;
    EXPECT_EQ(revision(), rev) << c.what;
  }
  // The "attach" case named this file. Its absence shows the statement never ran.
  EXPECT_FALSE(std::filesystem::exists("/tmp/quillory-evil.db"));
  EXPECT_EQ(get("/api/auth/me").status, 200);
  // A good restore creates this folder (see `SnapshotsAreWrittenAndRestorable`). Its absence here
  // shows that the dumps were checked before any snapshot was taken.
  EXPECT_FALSE(std::filesystem::exists(ledger->dir() / "snapshots"));  // nothing was even tried
}

namespace {

// The dump with one value of the first row of `table` replaced (the service's
// own dumps put one row on a line, texts without ", " in this fixture).
std::string edit_first_row(const std::string& sql, const std::string& table, const std::string& column,
                           const std::string& value) {
  // Finds the first `INSERT` of `table` with a column list. `open` and `close` bracket the names,
  // and the values start 8 characters after "VALUES (" begins, running up to ");\n".
  size_t at = sql.find("INSERT INTO " + table + " (");
  size_t open = sql.find('(', at), close = sql.find(')', open);
  size_t values = sql.find("VALUES (", close) + 8, end = sql.find(");\n", values);
  // Splits on ", ". The `p <= s.size()` test keeps an empty last field. After the last field `q`
  // is `s.size()`, so `p` moves past the end and the loop stops.
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    for (size_t p = 0, q; p <= s.size(); p = q + 2) {
      q = s.find(", ", p);
      if (q == std::string::npos) q = s.size();
      out.push_back(s.substr(p, q - p));
    }
    return out;
  };
  auto names = split(sql.substr(open + 1, close - open - 1));
  auto cells = split(sql.substr(values, end - values));
  // If `column` is not among the names, `i` equals `names.size()`. The `EXPECT_LT` reports that,
  // and then `at` throws.
  size_t i = std::find(names.begin(), names.end(), column) - names.begin();
  EXPECT_LT(i, cells.size()) << table << "." << column;
  cells.at(i) = value;
  std::string row;
  // Joins the cells back with ", " and puts them between the dump's text before and after the
  // value list.
  for (const auto& c : cells) row += (row.empty() ? "" : ", ") + c;
  return sql.substr(0, values) + row + sql.substr(end);
}

// An order of one brick line worth `yuan_millionths`, consistent in itself.
std::string brick_order(int id, std::int64_t customer, std::int64_t quantity, std::int64_t price) {
  // Quantities and prices are in millionths, so the goods amount is `quantity / 10^6 * price`. For
  // example, 10^15 (10^9 pieces) at 10^9 (¥1,000) gives 10^18 millionths, which is ¥10^12, the
  // most one order may hold. The order total and the line amount are both set to the goods, so the
  // rows agree with each other.
  std::int64_t goods = quantity / 1000000 * price;
  std::string n = std::to_string(id);
  return "INSERT INTO orders VALUES (" + n + ", 'BIG-" + n + "', " + std::to_string(customer) +
         ", 'confirmed', 'paid', 'manual', '2024-01-01T00:00:00', '', " + std::to_string(goods) + ", 0, " +
         std::to_string(goods) + ", 'x', 'x');\nINSERT INTO order_items VALUES (" + n + ", " + n +
         ", 0, 7, 'RED_BRICK', '红砖', 'brick', 'piece', NULL, " + std::to_string(quantity) + ", 'piece', " +
         std::to_string(price) + ", 0, " + std::to_string(goods) + ", " + std::to_string(goods) +
         ", 0, NULL, NULL, NULL, NULL, NULL, NULL);\n";
}

}  // namespace

TEST_F(BackupTest, DumpsMustHoldWhatTheServiceWouldHaveWritten) {
  std::string good = bundle()["sql"];
  std::string rev = revision();
  // Cuts the customers table's `CREATE` statement out of the dump, up to and including its ";\n",
  // so `with_table` can swap in a differently declared table.
  std::string customers_table = good.substr(good.find("CREATE TABLE customers"));
  customers_table = customers_table.substr(0, customers_table.find(";\n") + 2);
  auto with_table = [&](const std::string& table) {
    std::string s = good;
    return s.replace(s.find(customers_table), customers_table.size(), table);
  };
  std::string defaults = customers_table;
  // 30 is the length of "phone TEXT NOT NULL DEFAULT ''". The `no_phone` rows leave the phone out,
  // so the new default would be evaluated.
  defaults.replace(defaults.find("phone TEXT NOT NULL DEFAULT ''"), 30, "phone BLOB DEFAULT (zeroblob(209715200))");
  std::string checked = customers_table;
  // 19 is the length of "name TEXT NOT NULL,", so the check is attached to the name column.
  checked.replace(checked.find("name TEXT NOT NULL,"), 19, "name TEXT NOT NULL CHECK (length(randomblob(1e9)) > 0),");
  std::string no_phone;
  for (int i = 0; i < 3; ++i)
    no_phone += "INSERT INTO customers (id, name, address, notes, created_at, updated_at) VALUES (" +
                std::to_string(200 + i) + ", 'z', '', '', 'x', 'x');\n";
  std::string eight, more;
  // Each `brick_order` is worth 10^12 yuan. The first eight go into `eight` (8×10^12), the last
  // two into `more`, so `good + eight + more` passes the ledger bound of 9×10^12.
  for (int i = 0; i < 10; ++i) (i < 8 ? eight : more) += brick_order(100 + i, c1, 1000000000000000, 1000000000);
  auto item = [&](const char* column, const std::string& value) {
    return edit_first_row(good, "order_items", column, value);
  };
  struct Case {
    const char* what;
    std::string sql;
  } cases[] = {
      {"a function in a column default", with_table(defaults) + no_phone},
      {"a function in a check", with_table(checked)},
      {"a table of another shape", with_table("CREATE TABLE customers (id INTEGER PRIMARY KEY, name, phone, address, "
                                              "notes, created_at, updated_at);\n")},
      {"rows of several values at once",
       good + "INSERT INTO customers VALUES (300, 'a', '', '', '', 'x', 'x'), (301, 'b', '', '', '', 'x', 'x');\n"},
      {"text in a weight column", item("weight_ton", "'heavy'")},
      {"a blob in a weight column", item("tare_weight_ton", "X'00'")},
      {"a negative weight", item("tare_weight_ton", "-1000000")},
      {"a blob product name", item("product_name", "X'E6B0B4'")},
      {"a quantity of INT64_MAX beside its amount", item("quantity", "9223372036854775807")},
      {"a quantity that does not give the amount", item("line_amount", "298310000")},
      {"goods that are not quantity × price", item("goods_amount", "98010001")},
      {"a fractional price", item("unit_price", "1.5")},
      {"tons that do not follow the quantity", item("stat_ton", "0")},
      {"a net weight that is not gross − tare", item("net_weight_ton", "1767000")},
      {"a vehicle on a weighed line", item("vehicle_type", "'large'")},
      {"a category unlike the product's", item("category", "'cement'")},
      {"positions with a gap", item("position", "5")},
      {"an order total unlike its lines", edit_first_row(good, "orders", "total_amount", "1")},
      {"an impossible sale time", edit_first_row(good, "orders", "sold_at", "'2023-02-30T10:00:00'")},
      {"an unknown price source", edit_first_row(good, "orders", "price_source", "'guess'")},
      {"an empty customer name", edit_first_row(good, "customers", "name", "' '")},
      {"a customer name longer than a cell", edit_first_row(good, "customers", "name", "'" + std::string(32768, 'x') + "'")},
      {"a blob phone", edit_first_row(good, "customers", "phone", "X'31'")},
      {"an unknown product category", edit_first_row(good, "products", "category", "'food'")},
      {"a log entry of an unknown action", edit_first_row(good, "operation_logs", "action", "'hacked'")},
      {"log changes that are not a list", edit_first_row(good, "operation_logs", "changes", "'{}'")},
      {"an order without lines", good + "INSERT INTO orders VALUES (60, 'SO-EMPTY', " + std::to_string(c1) +
                                     ", 'confirmed', 'paid', 'manual', '2024-01-01T00:00:00', '', 0, 0, 0, 'x', 'x');\n"},
      {"orders that together pass 9×10^12 yuan", good + eight + more},
  };
  // Every case must be refused with the "SQL 备份内容无效：" prefix and leave the revision unchanged.
  for (const auto& c : cases) {
    Reply r = post("/api/restore/sql", {{"sql", c.sql}});
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.raw.substr(0, 300);
    EXPECT_EQ(r.message().rfind("SQL 备份内容无效：", 0), 0u) << c.what << ": " << r.message();
    EXPECT_EQ(revision(), rev) << c.what;
  }
  // The folder is still missing, so none of these dumps reached the snapshot step.
  EXPECT_FALSE(std::filesystem::exists(ledger->dir() / "snapshots"));

  // Eight orders at the bound of one order: every sum of the ledger still fits.
  Reply big = post("/api/restore/sql", {{"sql", good + eight}});
  ASSERT_EQ(big.status, 200) << big.raw.substr(0, 300);
  for (const char* path : {"/api/customers?page_size=100", "/api/dashboard", "/api/backup/bundle", "/api/export/sql",
                           "/api/orders?page_size=100&include_items=true"})
    EXPECT_EQ(get(path).status, 200) << path;
}

TEST_F(BackupTest, SnapshotsAreWrittenAndRestorable) {
  std::string original = revision();
  std::string sql = bundle()["sql"];
  put("/api/settings", {{"app_title", "改过"}});
  std::string changed = revision();
  // The restore brings back the state of `sql`, so `original` returns. Before that, the state with
  // the changed title is saved as a snapshot.
  ASSERT_EQ(post("/api/restore/sql", {{"sql", sql}}).status, 200);
  EXPECT_EQ(revision(), original);

  std::vector<std::filesystem::path> snaps;
  for (const auto& e : std::filesystem::directory_iterator(ledger->dir() / "snapshots")) snaps.push_back(e.path());
  ASSERT_EQ(snaps.size(), 1u);
  std::string snap = read(snaps[0]);
  // The only snapshot carries the revision from just before the restore, so restoring it goes back
  // to `changed`.
  EXPECT_NE(snap.find("-- revision: " + changed), std::string::npos);
  ASSERT_EQ(post("/api/restore/sql", {{"sql", snap}}).status, 200);
  EXPECT_EQ(revision(), changed);

  // After 21 more restores, 20 .sql files are left. Only files with that extension are counted.
  for (int i = 0; i < 21; ++i) post("/api/restore/sql", {{"sql", sql}});
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(ledger->dir() / "snapshots")) n += e.path().extension() == ".sql";
  EXPECT_EQ(n, 20u);

  // A snapshot that cannot be written refuses the restore.
  std::filesystem::remove_all(ledger->dir() / "snapshots");
  // A plain file now sits where the snapshot folder should be, so no snapshot can be written. The
  // restore must then fail with 500 and leave the new revision as it was.
  std::ofstream(ledger->dir() / "snapshots") << "a file in the way";
  put("/api/settings", {{"app_title", "再改"}});
  std::string now = revision();
  Reply refused = post("/api/restore/sql", {{"sql", sql}});
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.message(), "无法写入恢复前保护快照，恢复已取消");
  EXPECT_EQ(revision(), now);
}

TEST_F(BackupTest, ExcelRestore) {
  std::string rev = revision();
  json customers = json::array({{{"key", std::string("甲\0" "1", 3)}, {"name", "甲"}, {"phone", "1"}, {"address", "a"}, {"notes", ""}},
                                {{"key", std::string("丙\0", 4)}, {"name", "丙"}, {"phone", ""}, {"address", ""}, {"notes", "n"}}});
  json good_order = {{"order_no", "SO20230101-0007"},
                     {"customer_key", std::string("甲\0" "1", 3)},
                     {"status", "cancelled"},
                     {"payment_status", "unpaid"},
                     {"sold_at", "2023-01-01 10:20:30"},
                     {"notes", "旧"},
                     {"items",
                      {line(1, "ton", 9, 10, {{"freight_amount", 0}, {"tare_weight_ton", 1}, {"gross_weight_ton", 3.5}}),
                       line(3, "vehicle_with_freight", 1, 300, {{"freight_amount", 5}, {"vehicle_type", ""}})}}};
  json second = {{"order_no", "X-2"}, {"customer_key", std::string("丙\0", 4)}, {"status", "draft"},
                 {"payment_status", "paid"}, {"sold_at", "2023-02-01 08:00:00"}, {"notes", ""},
                 {"items", {line(6, "bag", 20, 25, {{"freight_amount", 0}})}}};
  json bricks = json::array({{{"product_code", "RED_BRICK"}, {"min_quantity", 1}, {"max_quantity", nullptr}, {"unit_price", 0.4}, {"active", false}}});

  struct Bad {
    const char* what;
    json payload;
  } bad[] = {
      {"unknown product", {{"customers", customers}, {"orders", {good_order, {{"order_no", "B"}, {"customer_key", std::string("丙\0", 4)}, {"sold_at", "2023-01-01 00:00:00"}, {"items", {line(42, "piece", 1, 1)}}}}}}},
      {"mode of another category", {{"customers", customers}, {"orders", {{{"order_no", "B"}, {"customer_key", std::string("丙\0", 4)}, {"sold_at", "2023-01-01 00:00:00"}, {"items", {line(7, "bag", 1, 1)}}}}}}},
      {"unknown customer key", {{"customers", customers}, {"orders", {{{"order_no", "B"}, {"customer_key", "nobody"}, {"sold_at", "2023-01-01 00:00:00"}, {"items", {line(7, "piece", 1, 1)}}}}}}},
      {"duplicate order number", {{"customers", customers}, {"orders", {good_order, good_order}}}},
      {"bad time", {{"customers", customers}, {"orders", {{{"order_no", "B"}, {"customer_key", std::string("丙\0", 4)}, {"sold_at", "yesterday"}, {"items", {line(7, "piece", 1, 1)}}}}}}},
      {"bad status", {{"customers", customers}, {"orders", {{{"order_no", "B"}, {"customer_key", std::string("丙\0", 4)}, {"status", "gone"}, {"sold_at", "2023-01-01 00:00:00"}, {"items", {line(7, "piece", 1, 1)}}}}}}},
      {"negative freight", {{"customers", customers}, {"orders", {{{"order_no", "B"}, {"customer_key", std::string("丙\0", 4)}, {"sold_at", "2023-01-01 00:00:00"}, {"items", {line(7, "piece", 1, 1, {{"freight_amount", -1}})}}}}}}},
      {"bad brick row", {{"customers", customers}, {"orders", {good_order}}, {"brick_specs", {{{"product_code", "RED_BRICK"}, {"min_quantity", 5}, {"max_quantity", 2}, {"unit_price", 1}}}}}},
      {"no orders", {{"customers", customers}, {"orders", json::array()}}},
  };
  // Each payload is refused with a 4xx (not a 5xx) and a message, and the revision stays
  // unchanged. In the "unknown product" case a good order comes first, so even a partly valid
  // payload writes nothing.
  for (const auto& b : bad) {
    Reply r = post("/api/restore/excel", b.payload);
    EXPECT_GE(r.status, 400) << b.what;
    EXPECT_LT(r.status, 500) << b.what;
    EXPECT_FALSE(r.message().empty()) << b.what;
    EXPECT_EQ(revision(), rev) << b.what;
  }
  // The message names the failing order number and the line within it.
  EXPECT_EQ(post("/api/restore/excel", bad[0].payload).message(), "订单 B：第 1 行：商品不存在");

  Reply ok = post("/api/restore/excel", {{"customers", customers},
                                         {"orders", {good_order, second}},
                                         {"brick_specs", bricks},
                                         {"settings", {{"app_title", "恢复的标题"}}}});
  ASSERT_EQ(ok.status, 200) << ok.raw;
  EXPECT_EQ(ok.body["data"], (json{{"orders", 2}, {"customers", 2}}));
  EXPECT_EQ(get("/api/auth/me").status, 200);  // still signed in
  json orders = get("/api/orders?status=cancelled&page_size=100&include_items=true").body["data"];
  ASSERT_EQ(orders.size(), 1u);
  const json& o = orders[0];
  EXPECT_EQ(o["order_no"], "SO20230101-0007");
  // A time sent with a space is stored with a 'T'.
  EXPECT_EQ(o["sold_at"], "2023-01-01T10:20:30");
  EXPECT_EQ(o["customer_name"], "甲");
  // With both weights present the quantity sent (9) is ignored: gross 3.5 − tare 1 = 2.5 tons, and
  // 2.5 × 10 gives the line amount of 25.
  EXPECT_EQ(o["items"][0]["quantity"], 2.5);  // from the weights
  EXPECT_EQ(o["items"][0]["line_amount"], 25);
  // An empty vehicle type becomes null.
  EXPECT_TRUE(o["items"][1]["vehicle_type"].is_null());
  EXPECT_EQ(o["items"][1]["stat_ton"], 12);
  // 25 + 300 + freight 5 = 330.
  EXPECT_EQ(o["total_amount"], 330);
  EXPECT_EQ(get("/api/orders?status=draft&page_size=100").body["data"].size(), 1u);
  EXPECT_EQ(get("/api/customers?page_size=100").body["data"].size(), 2u);
  EXPECT_EQ(get("/api/brick-specs").body["data"][0]["active"], false);
  EXPECT_EQ(get("/api/settings").body["data"]["app_title"], "恢复的标题");
  // `settings` here held only `app_title`, so the icon setting from `fill` stays. Settings are
  // merged into what exists, not replaced.
  EXPECT_EQ(get("/api/settings").body["data"]["menu_icons_json"], R"({"sale":"fa-solid fa-cart-shopping"})");
  EXPECT_EQ(get("/api/products").body["data"].size(), 8u);
  json log = get("/api/order-operation-logs?page_size=100").body["data"];
  EXPECT_EQ(log[0]["action"], "excel_restored");
  EXPECT_EQ(log.size(), 10u);  // the earlier entries stay
  // A successful Excel restore also leaves exactly one snapshot.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ledger->dir() / "snapshots"), {}), 1);

  // Without brick_specs the rows stay.
  ASSERT_EQ(post("/api/restore/excel", {{"customers", customers}, {"orders", {second}}}).status, 200);
  EXPECT_EQ(get("/api/brick-specs").body["data"].size(), 1u);
}

TEST_F(BackupTest, ExcelRestoreReadsTheListsInEitherOrder) {
  // The body is read as it is parsed: orders may come before the customers
  // they name, and a key no customer has is still refused.
  std::string rev = revision();
  std::string customers = R"("customers": [{"key": "k1", "name": "甲", "phone": "", "address": "", "notes": ""}])";
  std::string order = R"({"order_no": "B", "customer_key": "KEY", "sold_at": "2023-01-01 00:00:00",
                          "items": [{"product_id": 7, "sale_mode": "piece", "quantity": 1, "unit_price": 1}]})";
  // Swaps the 3-character placeholder "KEY" for the given customer key.
  auto orders = [&](const char* key) {
    std::string o = order;
    return "\"orders\": [" + o.replace(o.find("KEY"), 3, key) + "]";
  };
  // The orders come before the customers in the raw JSON. An unknown key must still be refused.
  Reply unknown = ledger->raw_call("POST", "/api/restore/excel", "{" + orders("k2") + ", " + customers + "}",
                                   "application/json", token);
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.message(), "订单 B的客户不在客户列表中");
  EXPECT_EQ(revision(), rev);
  Reply ok = ledger->raw_call("POST", "/api/restore/excel", "{" + orders("k1") + ", " + customers + "}",
                              "application/json", token);
  ASSERT_EQ(ok.status, 200) << ok.raw;
  EXPECT_EQ(ok.body["data"], (json{{"orders", 1}, {"customers", 1}}));
  EXPECT_EQ(get("/api/orders?page_size=10").body["data"][0]["customer_name"], "甲");
  // A non-object order, a top-level array, a truncated body and a `customers` object are each
  // refused with 400.
  for (const char* body : {"{\"customers\": [], \"orders\": [1]}", "[]", "{\"orders\": [", "{\"customers\": {}, \"orders\": []}"})
    EXPECT_EQ(ledger->raw_call("POST", "/api/restore/excel", body, "application/json", token).status, 400) << body;
}

namespace {

// Every sheet of a workbook as CSV text, read by LibreOffice.
std::map<std::string, std::string> sheets_as_csv(const std::string& xlsx) {
  // LibreOffice gets a user profile inside the temporary folder, so each run starts from its own
  // profile.
  auto dir = make_temp_dir();
  std::ofstream(dir / "book.xlsx", std::ios::binary) << xlsx;
  std::string cmd = "cd " + dir.string() + " && timeout 180 libreoffice -env:UserInstallation=file://" + dir.string() +
                    "/profile --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,"
                    "false,false,-1' --outdir " + dir.string() + " book.xlsx > /dev/null 2>&1";
  std::map<std::string, std::string> out;
  // If the conversion fails, the map comes back empty, and the caller's size check reports it.
  if (std::system(cmd.c_str()) != 0) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    // `substr(5, size - 9)` drops 5 leading and 4 trailing characters. For a file named like
    // "book-订单汇总.csv" that leaves just the sheet name.
    if (e.path().extension() == ".csv") out[name.substr(5, name.size() - 9)] = read(e.path());
  }
  std::filesystem::remove_all(dir);
  return out;
}

}  // namespace

TEST_F(BackupTest, ExcelExportsOpenInASpreadsheetProgram) {
  // One order of this month besides the 2024 ones.
  post("/api/orders", {{"customer_id", c1}, {"items", {line(7, "piece", 10, 1)}}});
  put("/api/settings", {{"menu_icons_json", R"({"sale":"fa-solid fa-cart-shopping","settings":"fa-solid fa-gear"})"}});
  Reply all = get("/api/export/excel?scope=all");
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(all.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  std::string cd = all.header("Content-Disposition");
  // The file is named twice, once in plain `filename` and once in the `filename*` UTF-8 form.
  EXPECT_EQ(cd.rfind("attachment; filename=\"ledger-export-all-", 0), 0u) << cd;
  EXPECT_NE(cd.find("filename*=UTF-8''ledger-export-all-"), std::string::npos);
  // An xlsx is a zip archive, whose bytes begin with "PK".
  EXPECT_EQ(all.raw.substr(0, 2), "PK");

  auto sheets = sheets_as_csv(all.raw);
  ASSERT_EQ(sheets.size(), 7u) << "libreoffice could not read the workbook";
  for (const char* name : {"订单汇总", "销售明细", "客户资料", "商品资料", "商品规格", "砖类价格区间", "系统设置"})
    EXPECT_TRUE(sheets.count(name)) << name;
  EXPECT_NE(sheets["系统设置"].find("导出范围,all"), std::string::npos) << sheets["系统设置"];
  // The `all` scope counts all 4 orders, including the cancelled one.
  EXPECT_NE(sheets["系统设置"].find("订单总数,4"), std::string::npos);
  EXPECT_NE(sheets["系统设置"].find("销售记账图标,fa-solid fa-cart-shopping"), std::string::npos);
  EXPECT_NE(sheets["系统设置"].find("系统配置图标,fa-solid fa-gear"), std::string::npos);
  EXPECT_NE(sheets["订单汇总"].find("已取消"), std::string::npos);
  EXPECT_NE(sheets["销售明细"].find("按吨过磅"), std::string::npos);
  EXPECT_NE(sheets["销售明细"].find("小车（3方）"), std::string::npos);
  EXPECT_NE(sheets["销售明细"].find("1.766"), std::string::npos);
  EXPECT_NE(sheets["砖类价格区间"].find("无上限"), std::string::npos);
  EXPECT_NE(sheets["客户资料"].find("没有订单的客户"), std::string::npos);

  auto month = sheets_as_csv(get("/api/export/excel?scope=month").raw);
  EXPECT_NE(month["系统设置"].find("导出范围,month"), std::string::npos);
  // This month: the new order and the unpaid one; the voided one is left out.
  EXPECT_NE(month["系统设置"].find("订单总数,2"), std::string::npos) << month["系统设置"];
  auto unpaid = sheets_as_csv(get("/api/export/excel?scope=unpaid").raw);
  EXPECT_NE(unpaid["系统设置"].find("订单总数,1"), std::string::npos) << unpaid["系统设置"];
  // The unpaid order is also this month's: counted once.
  auto both = sheets_as_csv(get("/api/export/excel?scope=month_unpaid").raw);
  EXPECT_NE(both["系统设置"].find("导出范围,month_unpaid"), std::string::npos);
  EXPECT_NE(both["系统设置"].find("订单总数,2"), std::string::npos) << both["系统设置"];

  // An unknown scope is answered with a JSON error, not a workbook.
  Reply bad = get("/api/export/excel?scope=everything");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.header("Content-Type").rfind("application/json", 0), 0u);
}

TEST_F(BackupTest, AnExportThatCannotHoldACellFailsLoudly) {
  // Only a ledger of an earlier version can hold a note longer than a cell.
  std::string cmd = "sqlite3 " + (ledger->dir() / "ledger.db").string() +
                    " \"UPDATE customers SET notes = printf('%.40000c', 'x') WHERE id = " + std::to_string(c2) + "\"";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Reply r = get("/api/export/excel?scope=all");
  EXPECT_EQ(r.status, 500);
  // The failure names the sheet, row and column of the cell and the 32,767-character limit,
  // instead of writing a truncated workbook.
  EXPECT_EQ(r.message(), "Excel 导出失败：“客户资料”第 3 行第 4 列无法写入（内容超过单元格 32767 个字符的上限）");
}

TEST(ClientFiles, ServesTheUpdateHostFolder) {
  auto site = make_temp_dir();
  std::filesystem::create_directories(site / "assets");
  std::ofstream(site / "manifest.json") << R"({"enabled":true,"entry":"assets/app.js","css":"assets/app.css","version":3})";
  std::ofstream(site / "assets" / "app.js") << "export default 1;";
  // This ledger serves files from `site` through the `--client-dir` option.
  Ledger l(make_temp_dir(), {"--client-dir", site.string()});
  Reply m = l.call("GET", "/client/manifest.json?t=5", std::nullopt, "", {{"Origin", "quillory://localhost"}});
  EXPECT_EQ(m.body["entry"], "assets/app.js");
  // The manifest is sent with `no-store`, so clients never reuse a cached copy of it.
  EXPECT_EQ(m.header("Cache-Control"), "no-store");
  Reply js = l.call("GET", "/client/assets/app.js?v=3", std::nullopt, "", {{"Origin", "quillory://localhost"}});
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.header("Content-Type"), "text/javascript; charset=utf-8");
  // The request's origin is echoed back, so the client page may load the script.
  EXPECT_EQ(js.header("Access-Control-Allow-Origin"), "quillory://localhost");
  EXPECT_EQ(l.call("GET", "/client/assets/missing.js").status, 404);
  // Plain and percent-encoded ".." segments both get 404, so no path may climb out of the client
  // folder.
  EXPECT_EQ(l.call("GET", "/client/../../etc/passwd").status, 404);
  EXPECT_EQ(l.call("GET", "/client/assets/%2e%2e/%2e%2e/etc/passwd").status, 404);
  std::filesystem::remove_all(site);
}
