// Figures kept up to date by the database itself, so that no list or check
// has to read the whole ledger: each customer's sales and last sale, and the
// whole ledger's amount and tons. Triggers follow every write of orders and
// lines, whichever path makes it (entry, edit, void, both restores).
#pragma once

#include "db.h"

namespace ledger {

// Creates the tables and triggers and counts what is already there; part of
// the migration to schema version 2.
void create_aggregates(Connection& c);

// Refuses (ApiError 400) a write that would take the ledger's sums past what
// 64 bits hold (bounds.h); called before the write commits.
void check_ledger_limits(Connection& c);

}  // namespace ledger
