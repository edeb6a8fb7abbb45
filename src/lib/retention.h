#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backup_files.h"

namespace quillory {

// Last-write time in 100-nanosecond units since 1970-01-01 UTC.
using FileTime = std::int64_t;

struct BackupGroup {
  bool has_sql = false;
  bool has_xlsx = false;
  FileTime latest_modified = 0;  // never earlier than 1970
  std::vector<std::string> sql_files, xlsx_files;  // the names as listed
};

using BackupGroups = std::unordered_map<std::string, BackupGroup>;

struct StemTime {
  std::string stem;
  FileTime latest_modified;
};

// Groups one listed file into groups when it is a backup file
// ("ledger-<...>.sql" or ".xlsx", extension in any case, name valid UTF-8).
void add_backup_file(BackupGroups& groups, std::string_view name, FileTime modified);

std::vector<StemTime> collect_complete_pairs(const BackupGroups& groups);

// The stems to keep: the newest keep_count complete pairs (ties by stem).
std::vector<std::string> keep_newest_stems(std::vector<StemTime> pairs, std::uint64_t keep_count);

// Deletes every backup file whose stem is not among the newest complete
// pairs; other entries are never touched.
FileResult prune_backups(const std::string& folder, std::uint64_t keep_count);

}  // namespace quillory
