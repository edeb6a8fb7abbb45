// Loading an SQL dump back: its rows go into our own tables in a sealed
// in-memory database and are checked there first, then swapped in for the
// business tables in one transaction.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "db.h"

namespace ledger {

// A loaded and checked dump, held in a private in-memory database.
class StagedDump {
 public:
  // Throws ApiError (400) for anything but a sound dump of this service.
  // `sql` is read in place.
  explicit StagedDump(const std::string& sql);
  ~StagedDump();
  StagedDump(const StagedDump&) = delete;
  StagedDump& operator=(const StagedDump&) = delete;

  // Replaces the business tables reached through `live` (inside its
  // transaction) with the staged rows; answers the counts.
  nlohmann::json replace_into(Connection& live);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace ledger
