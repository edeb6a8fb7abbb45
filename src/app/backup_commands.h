#pragma once
#include <functional>
#include <optional>
#include <string>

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

// excelBytes, sql, fileStem, retention: writes "<stem>.sql" then "<stem>.xlsx"
// into <Documents>/Quillory/backups and prunes old pairs; answers the folder.
CommandResult save_backup_bundle(CommandArgs& args, const DocumentsLookup& documents = documents_folder);

// bytes: writes <Documents>/Quillory/Quillory.xlsx; answers the file's path.
CommandResult save_excel_backup(CommandArgs& args, const DocumentsLookup& documents = documents_folder);

}  // namespace quillory
