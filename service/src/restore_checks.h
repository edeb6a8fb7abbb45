// The checks a staged SQL dump passes before it may replace the ledger: every
// column of every table against the rules the service keeps when it writes,
// the references between them, and every line's figures recomputed.
#pragma once

#include <sqlite3.h>

namespace ledger {

// Throws ApiError (400) naming the first row that breaks a rule.
void check_staged_rows(sqlite3* db);

}  // namespace ledger
