// The SQL dump of a fixed ledger, byte for byte: a backup written today must
// read the same in every later version.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "bundle_text.h"
#include "dump.h"
#include "ledger_fixture.h"
#include "schema.h"

namespace {

// The file is read in binary mode so the comparison sees the fixture's exact bytes.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every kind of value the tables hold: NULLs, negative and large integers,
// quotes, newlines, a NUL inside a text, Chinese text.
void fill_fixed_ledger(ledger::Connection& c) {
  // Rows are inserted without column lists, so each VALUES tuple must match the column order and
  // count that migrate creates. Amounts are given as millionths, for example 97100000 for 97.1.
  c.exec_script(
      "INSERT INTO customers VALUES (1, '甲', '138', '工地', '', '2024-03-05T08:00:00+08:00', "
      "'2024-03-05T08:00:00+08:00');"
      "INSERT INTO customers VALUES (2, 'O''Brien', '', '一号\n二号', 'n', '2024-03-05T08:01:00+08:00', "
      "'2024-03-06T09:00:00+08:00');"
      "INSERT INTO customers VALUES (3, '空字符', CAST(X'E794B5E8AF9D00E5B8A6' AS TEXT), '', '', "
      "'2024-03-05T08:02:00+08:00', '2024-03-05T08:02:00+08:00');"
      "INSERT INTO orders VALUES (1, 'SO20240305-0001', 1, 'confirmed', 'paid', 'manual', '2024-03-05T08:07:00', "
      "'带''引号', 97100000, 12500000, 109600000, '2024-03-05T08:07:10+08:00', '2024-03-05T08:07:10+08:00');"
      "INSERT INTO orders VALUES (2, 'SO20240305-0002', 2, 'cancelled', 'unpaid', 'recommendation', "
      "'2024-03-05T09:00:00', '', 450000000, 0, 450000000, '2024-03-05T09:00:10+08:00', "
      "'2024-03-05T10:00:00+08:00');"
      "INSERT INTO order_items VALUES (1, 1, 0, 1, 'WASHED_SAND', '水洗砂', 'aggregate', 'ton', NULL, 1766000, "
      "'ton', 55500000, 0, 98010000, 98010000, 1766000, 1766000, NULL, NULL, 1234400, 3000000, 1766000);"
      "INSERT INTO order_items VALUES (2, 1, 1, 3, 'STONE_1_3', '1-3石', 'aggregate', 'vehicle_with_freight', "
      "'small', 2000000, 'vehicle', 300000000, 12500000, 600000000, 612500000, 9000000, NULL, NULL, NULL, NULL, "
      "NULL, NULL);"
      "INSERT INTO order_items VALUES (3, 2, 0, 7, 'RED_BRICK', '红砖', 'brick', 'piece', NULL, 1000000000, "
      "'piece', 450000, 0, 450000000, 450000000, 0, NULL, NULL, NULL, NULL, NULL, NULL);"
      "INSERT INTO brick_specs VALUES (1, 0, 'RED_BRICK', 1, 100, 500000, 1);"
      "INSERT INTO brick_specs VALUES (2, 1, 'CEMENT_BRICK', 101, NULL, 800000, 0);"
      "UPDATE settings SET app_title = '建材店', menu_icons_json = '{\"sale\":\"fa-solid fa-cart-shopping\"}';"
      "INSERT INTO operation_logs VALUES (1, '2024-03-05T08:07:10+08:00', 'order', 'SO20240305-0001', "
      "'SO20240305-0001', 'admin', 'POST', '/api/orders', 'created', '[]');"
      "INSERT INTO operation_logs VALUES (2, '2024-03-05T10:00:00+08:00', 'settings', '系统配置', NULL, 'admin', "
      "'PUT', '/api/settings', 'settings_updated', "
      "'[{\"field\":\"app_title\",\"before\":\"Quillory\",\"after\":\"建材店\"}]');"
      "INSERT INTO operation_logs VALUES (3, '2024-03-05T10:01:00+08:00', 'customer', '负数', NULL, 'admin', "
      "'PATCH', '/api/customers/9', 'customer_updated', '[{\"field\":\"x\",\"before\":-9223372036854775808,"
      "\"after\":9223372036854775807}]');");
}

// What `build` writes from the fixed ledger, against the named fixture.
void expect_as_fixture(const char* fixture_name, const std::function<std::string(ledger::Connection&)>& build) {
  // The ledger is built and committed in one transaction, and build runs in a second transaction
  // so it reads a single committed state. The inner scope closes the connection before the
  // directory is removed.
  auto dir = ledger_test::make_temp_dir();
  std::string got;
  {
    ledger::Connection c(dir / "ledger.db");
    c.exec("BEGIN");
    ledger::migrate(c);
    fill_fixed_ledger(c);
    // Pins the created_at row so that it is the same in every run.
    c.exec("UPDATE service_state SET value = '2024-03-05T07:00:00+08:00' WHERE key = 'created_at'");
    c.exec("COMMIT");
    c.exec("BEGIN");
    got = build(c);
    c.exec("COMMIT");
  }
  std::filesystem::remove_all(dir);
  auto fixture = std::filesystem::path(QUILLORY_SERVICE_TESTS) / "fixtures" / fixture_name;
  // Setting QUILLORY_WRITE_FIXTURES overwrites the fixture with the current output, so the
  // comparison that follows then passes by construction.
  if (std::getenv("QUILLORY_WRITE_FIXTURES")) std::ofstream(fixture, std::ios::binary) << got;
  EXPECT_EQ(got, read_file(fixture));
}

// A fixed generation stamp keeps the output independent of when the test runs.
const char* kGeneratedAt = "2024-03-05T10:02:03+08:00";

}  // namespace

TEST(Dump, AFixedLedgerDumpsAsItAlwaysHas) {
  // Only the SQL text of the dump result is compared.
  expect_as_fixture("dump-fixed-ledger.sql", [](ledger::Connection& c) { return ledger::dump_ledger(c, kGeneratedAt).sql; });
}

// The bundle of the same ledger, byte for byte: the client and older
// programs read it as it is.
TEST(Dump, AFixedLedgerBundlesAsItAlwaysHas) {
  // The dump is taken through the same connection and transaction as the bundle text, so both
  // describe one state. data is moved into finish and is not used afterwards.
  expect_as_fixture("bundle-fixed-ledger.json", [](ledger::Connection& c) {
    ledger::BundleText data(c, kGeneratedAt);
    return std::move(data).finish(ledger::dump_ledger(c, kGeneratedAt));
  });
}
