#include "schema.h"

#include <cstring>

#include "aggregates.h"
#include "clock.h"
#include "user_names.h"

namespace ledger {
namespace {

// Decimals are stored as integer millionths (see decimal.h).
struct TableDef {
  // sql carries no trailing ';', and a dump's copy is accepted when only whitespace and ';' follow
  // it.
  const char* name;
  const char* sql;
};

// The order of this list is also the order of business_tables, so replace_into copies customers
// before orders and orders before items. Restore compares these strings byte for byte, so their
// spacing and line breaks are significant. The column rules in restore_checks.cpp must list
// columns in the same order.
const TableDef kBusinessTables[] = {
    {"customers",
     "CREATE TABLE customers (\n"
     "  id INTEGER PRIMARY KEY,\n"
     "  name TEXT NOT NULL,\n"
     "  phone TEXT NOT NULL DEFAULT '',\n"
     "  address TEXT NOT NULL DEFAULT '',\n"
     "  notes TEXT NOT NULL DEFAULT '',\n"
     "  created_at TEXT NOT NULL,\n"
     "  updated_at TEXT NOT NULL\n"
     ")"},
    {"products",
     "CREATE TABLE products (\n"
     "  id INTEGER PRIMARY KEY,\n"
     "  code TEXT NOT NULL UNIQUE,\n"
     "  name TEXT NOT NULL,\n"
     "  category TEXT NOT NULL,\n"
     "  default_unit TEXT NOT NULL\n"
     ")"},
    {"product_specs",
     "CREATE TABLE product_specs (\n"
     "  id INTEGER PRIMARY KEY,\n"
     "  product_code TEXT NOT NULL,\n"
     "  label TEXT NOT NULL,\n"
     "  quantity_unit TEXT NOT NULL,\n"
     "  capacity_m3 INTEGER,\n"
     "  conversion_factor INTEGER,\n"
     "  active INTEGER NOT NULL DEFAULT 1\n"
     ")"},
    {"orders",
     "CREATE TABLE orders (\n"
     "  id INTEGER PRIMARY KEY,\n"
     "  order_no TEXT NOT NULL UNIQUE,\n"
     "  customer_id INTEGER NOT NULL REFERENCES customers(id),\n"
     "  status TEXT NOT NULL,\n"
     "  payment_status TEXT NOT NULL,\n"
     "  price_source TEXT NOT NULL DEFAULT 'manual',\n"
     "  sold_at TEXT NOT NULL,\n"
     "  notes TEXT NOT NULL DEFAULT '',\n"
     "  subtotal INTEGER NOT NULL,\n"
     "  freight_total INTEGER NOT NULL,\n"
     "  total_amount INTEGER NOT NULL,\n"
     "  created_at TEXT NOT NULL,\n"
     "  updated_at TEXT NOT NULL\n"
     ")"},
    {"order_items",
     "CREATE TABLE order_items (\n"
     "  id INTEGER PRIMARY KEY,\n"
     "  order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,\n"
     "  position INTEGER NOT NULL,\n"
     "  product_id INTEGER NOT NULL REFERENCES products(id),\n"
     "  product_code TEXT NOT NULL,\n"
     "  product_name TEXT NOT NULL,\n"
     "  category TEXT NOT NULL,\n"
     "  sale_mode TEXT NOT NULL,\n"
     "  vehicle_type TEXT,\n"
     "  quantity INTEGER NOT NULL,\n"
     "  quantity_unit TEXT NOT NULL,\n"
     "  unit_price INTEGER NOT NULL,\n"
     "  freight_amount INTEGER NOT NULL,\n"
     "  goods_amount INTEGER NOT NULL,\n"
     "  line_amount INTEGER NOT NULL,\n"
     "  stat_ton INTEGER NOT NULL,\n"
     "  weight_ton INTEGER,\n"
     "  volume_m3 INTEGER,\n"
     "  bag_weight_kg INTEGER,\n"
     "  tare_weight_ton INTEGER,\n"
     "  gross_weight_ton INTEGER,\n"
     "  net_weight_ton INTEGER\n"
     ")"},
    {"brick_specs",
     "CREATE TABLE brick_specs (\n"
     "  id INTEGER PRIMARY KEY,\n"
     "  position INTEGER NOT NULL,\n"
     "  product_code TEXT NOT NULL,\n"
     "  min_quantity INTEGER NOT NULL,\n"
     "  max_quantity INTEGER,\n"
     "  unit_price INTEGER NOT NULL,\n"
     "  active INTEGER NOT NULL DEFAULT 1\n"
     ")"},
    {"settings",
     "CREATE TABLE settings (\n"
     "  id INTEGER PRIMARY KEY CHECK (id = 1),\n"
     "  app_title TEXT NOT NULL,\n"
     "  logo_data_url TEXT NOT NULL,\n"
     "  menu_icons_json TEXT NOT NULL,\n"
     "  registration_open INTEGER NOT NULL,\n"
     "  registration_limit INTEGER NOT NULL\n"
     ")"},
    {"operation_logs",
     "CREATE TABLE operation_logs (\n"
     "  id INTEGER PRIMARY KEY,\n"
     "  created_at TEXT NOT NULL,\n"
     "  entity_type TEXT NOT NULL,\n"
     "  entity_label TEXT NOT NULL,\n"
     "  order_no TEXT,\n"
     "  operator_name TEXT NOT NULL,\n"
     "  request_method TEXT NOT NULL,\n"
     "  request_path TEXT NOT NULL,\n"
     "  action TEXT NOT NULL,\n"
     "  changes TEXT NOT NULL DEFAULT '[]'\n"
     ")"},
};

// These tables are absent from the business list, so SQL restores neither delete nor fill them.
const char* kPrivateTables =
    "CREATE TABLE accounts (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  username TEXT NOT NULL UNIQUE,\n"
    "  password_hash TEXT NOT NULL,\n"
    "  created_at TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE sessions (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,\n"
    "  token_hash BLOB NOT NULL UNIQUE,\n"
    "  created_at TEXT NOT NULL,\n"
    "  expires_at INTEGER NOT NULL\n"
    ");\n"
    "CREATE TABLE service_state (\n"
    "  key TEXT PRIMARY KEY,\n"
    "  value TEXT NOT NULL\n"
    ");\n";

// items_by_order matches the order_id, position order that check_lines reads lines in.
const char* kIndexes =
    "CREATE INDEX IF NOT EXISTS orders_by_sale ON orders(sold_at, id);\n"
    "CREATE INDEX IF NOT EXISTS orders_by_customer ON orders(customer_id);\n"
    "CREATE INDEX IF NOT EXISTS items_by_order ON order_items(order_id, position);\n"
    "CREATE INDEX IF NOT EXISTS items_by_spec ON order_items(product_id, sale_mode, quantity_unit);\n"
    "CREATE INDEX IF NOT EXISTS logs_by_time ON operation_logs(id);\n"
    "CREATE INDEX IF NOT EXISTS sessions_by_account ON sessions(account_id);\n";

// Product ids are fixed at 1 to 8. Each aggregate gets two vehicle specs with capacities of 8 and
// 3 cubic metres and a factor of 1.5 in the millionths convention.
void seed(Connection& c) {
  struct P {
    int id;
    const char *code, *name, *category, *unit;
  };
  const P products[] = {
      {1, "WASHED_SAND", "水洗砂", "aggregate", "ton"}, {2, "RIVER_SAND", "河沙", "aggregate", "ton"},
      {3, "STONE_1_3", "1-3石", "aggregate", "ton"},    {4, "STONE_0_5", "0.5石", "aggregate", "ton"},
      {5, "CEMENT_325", "325水泥", "cement", "bag"},    {6, "CEMENT_425", "425水泥", "cement", "bag"},
      {7, "RED_BRICK", "红砖", "brick", "piece"},       {8, "CEMENT_BRICK", "水泥砖", "brick", "piece"},
  };
  for (const auto& p : products) {
    c.exec("INSERT INTO products(id, code, name, category, default_unit) VALUES (?, ?, ?, ?, ?)", p.id,
           p.code, p.name, p.category, p.unit);
    if (std::strcmp(p.category, "aggregate") == 0) {
      c.exec(
          "INSERT INTO product_specs(product_code, label, quantity_unit, capacity_m3, conversion_factor, "
          "active) VALUES (?, '大车', 'vehicle', 8000000, 1500000, 1), (?, '小车', 'vehicle', 3000000, "
          "1500000, 1)",
          p.code, p.code);
    }
  }
  // The single settings row has id 1, the only id the CHECK allows.
  c.exec(
      "INSERT INTO settings(id, app_title, logo_data_url, menu_icons_json, registration_open, "
      "registration_limit) VALUES (1, 'Quillory', '', '{}', 1, 5)");
  c.exec("INSERT INTO service_state(key, value) VALUES ('created_at', ?)", beijing_iso(now_seconds()));
}

// Names of earlier accounts keep working as they are; new ones may not
// differ from them only by case or width.
void add_user_name_keys(Connection& c) {
  // The column is added as nullable, and then each existing account is filled in with
  // user_name_key of its name.
  c.exec_script(
      "ALTER TABLE accounts ADD COLUMN username_key TEXT;"
      "CREATE INDEX accounts_by_key ON accounts(username_key);");
  // Names are read into memory first, so no UPDATE runs while the SELECT over the same table is
  // still stepping.
  std::vector<std::pair<std::int64_t, std::string>> names;
  {
    Stmt q = c.prepare("SELECT id, username FROM accounts");
    while (q.step()) names.emplace_back(q.i64(0), q.text(1));
  }
  for (const auto& [id, name] : names)
    c.exec("UPDATE accounts SET username_key = ? WHERE id = ?", user_name_key(name), id);
}

}  // namespace

// A database marked with a newer version than this build knows is refused.
void migrate(Connection& c) {
  std::int64_t version = 0;
  {
    Stmt s = c.prepare("PRAGMA user_version");
    if (s.step()) version = s.i64(0);
  }
  if (version > kSchemaVersion)
    throw std::runtime_error("the database was written by a newer ledger service");
  if (version == kSchemaVersion) return;
  // Version 0 is a fresh file. The version-2 step then runs for it too, so a new file and an
  // upgraded one end up the same.
  if (version < 1) {
    for (const auto& t : kBusinessTables) c.exec_script(t.sql);
    c.exec_script(kPrivateTables);
    c.exec_script(kIndexes);
    seed(c);
  }
  if (version < 2) {
    create_aggregates(c);
    add_user_name_keys(c);
  }
  c.exec_script("PRAGMA user_version = 2");
}

const std::vector<const char*>& business_tables() {
  // Built once from kBusinessTables in its order; the pointers refer to string literals and stay
  // valid.
  static const std::vector<const char*> names = [] {
    std::vector<const char*> v;
    for (const auto& t : kBusinessTables) v.push_back(t.name);
    return v;
  }();
  return names;
}

// Gives nullptr for a name not in the list; the callers shown pass names taken from
// business_tables.
const char* business_table_sql(std::string_view table) {
  for (const auto& t : kBusinessTables)
    if (table == t.name) return t.sql;
  return nullptr;
}

}  // namespace ledger
