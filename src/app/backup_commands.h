#pragma once
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "backup_files.h"
#include "json_args.h"

namespace quillory {

// What a command body gives: the result text, or the error text.
struct CommandResult {
  bool ok = true;
  std::string text;
};

// The folder lookup is swappable for tests; by default documents_folder().
using DocumentsLookup = std::function<std::optional<std::string>()>;

// Where and how the commands write; tests swap in failures.
struct BackupDisk {
  DocumentsLookup documents = documents_folder;
  std::function<FileResult(const std::string&)> sync_folder = quillory::sync_folder;

  BackupDisk() = default;
  // Any folder lookup makes a disk with the real folder flush.
  template <typename Lookup>
    requires std::is_invocable_r_v<std::optional<std::string>, Lookup>
  BackupDisk(Lookup lookup) : documents(std::move(lookup)) {}
};

// The argument save_backup_bundle decodes late, and the one it decodes as
// the body is read (see CommandArgs).
inline constexpr std::string_view kDeferredBundleArgs[] = {"excelBytes"};
inline constexpr std::string_view kInPlaceBundleArgs[] = {"sql"};

// excelBytes, sql, fileStem, retention: writes "<stem>.sql" then "<stem>.xlsx"
// into <Documents>/Quillory/backups and prunes old pairs; answers the folder.
CommandResult save_backup_bundle(CommandArgs& args, const BackupDisk& disk = {});

// bytes: writes <Documents>/Quillory/Quillory.xlsx; answers the file's path.
CommandResult save_excel_backup(CommandArgs& args, const BackupDisk& disk = {});

}  // namespace quillory
