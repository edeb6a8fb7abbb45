// Protection snapshots: the dump of the state a restore is about to replace.
#pragma once

#include <filesystem>
#include <string>

namespace ledger {

inline constexpr size_t kSnapshotsKept = 20;

// Writes `sql` to <data-dir>/snapshots/ through a flushed temporary file and
// keeps the newest kSnapshotsKept; throws std::runtime_error on failure.
std::filesystem::path write_snapshot(const std::filesystem::path& data_dir, const std::string& revision,
                                     const std::string& sql);

}  // namespace ledger
