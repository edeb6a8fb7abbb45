#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "user_dirs.h"

namespace quillory {

// A result that is either a value or the error text sent to the page.
struct FileResult {
  bool ok = true;
  std::string error;
  static FileResult success() { return {}; }
  static FileResult failure(std::string text) { return {false, std::move(text)}; }
};

// "<system message> (os error <code>)".
std::string os_error_text(int code);

// The stem rule of backup pairs; none when the stem is refused.
std::optional<std::string> sanitize_file_stem(std::string_view requested);

// How many complete pairs to keep: 5 by default, at least 1, at most 50.
std::uint64_t keep_count(std::optional<std::uint64_t> retention);

inline constexpr std::string_view kSqlBackupMarker = "-- QUILLORY_SQL_BACKUP\n";
bool is_workbook(std::span<const std::uint8_t> bytes);
bool is_sql_backup(std::string_view sql);

// Creates a folder and its missing parents.
FileResult create_folder_tree(const std::string& path);

// A new temporary file (".tmp" and 6 random letters or digits, created
// exclusively) in a folder; it is deleted unless it replaces a target. It
// is locked (flock) while open, which tells a sweep it is being written.
class TempFile {
 public:
  TempFile() = default;
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  static FileResult create(const std::string& folder, TempFile& out);
  // Writes all the bytes and flushes them to the disk.
  FileResult write_and_flush(std::span<const std::uint8_t> bytes);
  // Renames it over target ("failed to persist temporary file: ..." on failure).
  FileResult persist(const std::string& target);
  const std::string& path() const { return path_; }

 private:
  void discard();
  std::string path_;
  int fd_ = -1;
};

// Whether a name is one TempFile gives.
bool is_temporary_name(std::string_view name);

// Deletes the temporary files of a folder that no write holds: a write
// killed midway leaves its file behind, and nothing else ever removes it.
// A file counts as abandoned once nobody holds its lock and it has been
// left alone for a minute (a day where the file system has no locks).
// Failures are ignored: a sweep never fails a write.
void remove_stale_temporaries(const std::string& folder);

// Flushes a folder's entries (renames into it) to the disk; its failure is
// a persist error, since the renames before it may not survive a crash.
FileResult sync_folder(const std::string& folder);

// The folder of a target path; empty when it has none.
std::string parent_folder(const std::string& target);

// Writes bytes to a fresh temporary file next to the target, flushes it,
// renames it over the target and flushes the folder: the target is always
// either its old or its complete new content. Stale temporary files of the
// folder are swept first.
FileResult write_file_atomically(const std::string& target, std::span<const std::uint8_t> bytes);

// Path text of a folder and a name.
std::string join_path(std::string_view folder, std::string_view name);

// The path as text, with every part that is not UTF-8 replaced by U+FFFD.
std::string lossy_path_text(std::string_view path);

}  // namespace quillory
