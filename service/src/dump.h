// The SQL dump of the business tables and the revision it defines.
#pragma once

#include <string>

#include "db.h"

namespace ledger {

inline constexpr const char* kDumpMarker = "-- QUILLORY_SQL_BACKUP\n";
// The layout of the business tables a dump holds ("-- schema_version:"); it
// moves only when they change, not with every migration of the database.
inline constexpr int kDumpVersion = 1;

struct Dump {
  std::string revision;  // sha-256 hex of the dump without its comment lines
  std::string sql;       // the whole dump, header comments included
};

// The current state, read through `c` (inside the caller's transaction);
// written into `buffer`, whose memory is reused.
Dump dump_ledger(Connection& c, const std::string& generated_at, std::string buffer = {});

// "YYYYMMDD-HHMMSS" of the last logged change (else of the ledger's creation).
std::string last_change_compact(Connection& c);

}  // namespace ledger
