// The backup workbook (seven sheets), written straight from the tables.
#pragma once

#include <string>

#include "db.h"

namespace ledger {

// Which orders an export holds; the other sheets are always whole.
struct ExportScope {
  std::string name;   // "all", "year", "month", "unpaid" or "month_unpaid"
  std::string today;  // "YYYY-MM-DD", Beijing time
};

bool known_export_scope(const std::string& name);

// The .xlsx bytes of the ledger read through `c` (inside the caller's
// transaction). A cell that cannot hold its text fails the whole export
// (ApiError 500).
std::string write_workbook(Connection& c, const ExportScope& scope, const std::string& generated_at);

}  // namespace ledger
