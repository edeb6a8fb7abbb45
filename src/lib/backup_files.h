#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// The user's documents folder: XDG_DOCUMENTS_DIR of user-dirs.dirs (under
// $XDG_CONFIG_HOME or ~/.config), else ~/Documents; none without a home.
std::optional<std::string> documents_folder();

// The stem rule of backup pairs; none when the stem is refused.
std::optional<std::string> sanitize_file_stem(std::string_view requested);

// How many complete pairs to keep: 5 by default, at least 1, at most 50.
std::uint64_t keep_count(std::optional<std::uint64_t> retention);

inline constexpr std::string_view kSqlBackupMarker = "-- QUILLORY_SQL_BACKUP\n";
bool is_workbook(std::span<const std::uint8_t> bytes);
bool is_sql_backup(std::string_view sql);

// Creates a folder and its missing parents.
FileResult create_folder_tree(const std::string& path);

// Writes bytes to a fresh temporary file next to the target, flushes it,
// renames it over the target and flushes the folder: the target is always
// either its old or its complete new content.
FileResult write_file_atomically(const std::string& target, std::span<const std::uint8_t> bytes);

// Path text of a folder and a name.
std::string join_path(std::string_view folder, std::string_view name);

// The path as text, with every part that is not UTF-8 replaced by U+FFFD.
std::string lossy_path_text(std::string_view path);

}  // namespace quillory
