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

// The size a dump of the ledger `c` reads will about have.
size_t expected_dump_size(Connection& c);

// How many digits of the revision end a backup's file name.
inline constexpr size_t kFileStemRevisionDigits = 12;
// "ledger-YYYYMMDD-HHMMSS-<revision's first digits>": the time of the last
// logged change (else of the ledger's creation).
std::string backup_file_stem(Connection& c, const std::string& revision);

}  // namespace ledger
