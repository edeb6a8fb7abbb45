// The database layout, its migrations and the first-start seed.
#pragma once

#include "db.h"

namespace ledger {

inline constexpr int kSchemaVersion = 2;

// Brings a database of any earlier version up to kSchemaVersion and seeds
// the built-in products, their product specs and the default settings.
// Runs inside the caller's transaction.
void migrate(Connection& c);

// The business tables (everything but accounts and sessions), in dump order.
const std::vector<const char*>& business_tables();

// CREATE TABLE text of one business table, as it stands in the schema.
const char* business_table_sql(std::string_view table);

}  // namespace ledger
