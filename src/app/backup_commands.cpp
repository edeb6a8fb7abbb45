#include "backup_commands.h"

#include <unistd.h>

#include "retention.h"

namespace quillory {

namespace {

CommandResult failed(std::string text) { return {false, std::move(text)}; }

std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

CommandResult save_backup_bundle(CommandArgs& args, const DocumentsLookup& documents) {
  std::vector<std::uint8_t> excel;
  std::string sql, requested_stem;
  std::optional<std::uint64_t> retention;
  if (!args.bytes("excelBytes", excel) || !args.text("sql", sql) || !args.text("fileStem", requested_stem) ||
      !args.optional_count("retention", retention))
    return failed(args.error());

  if (!is_workbook(excel)) return failed("Invalid Excel workbook");
  if (!is_sql_backup(sql)) return failed("Invalid SQL backup");
  auto stem = sanitize_file_stem(requested_stem);
  if (!stem) return failed("Invalid backup filename");
  std::uint64_t keep = keep_count(retention);

  auto home_documents = documents();
  if (!home_documents) return failed("unknown path");
  std::string folder = join_path(join_path(*home_documents, "Quillory"), "backups");
  if (auto made = create_folder_tree(folder); !made.ok) return failed(made.error);

  std::string sql_path = join_path(folder, *stem + ".sql");
  if (auto written = write_file_atomically(sql_path, as_bytes(sql)); !written.ok) return failed(written.error);
  if (auto written = write_file_atomically(join_path(folder, *stem + ".xlsx"), excel); !written.ok) {
    ::unlink(sql_path.c_str());  // no half pair of this call stays behind
    return failed(written.error);
  }
  if (auto pruned = prune_backups(folder, keep); !pruned.ok) return failed(pruned.error);
  return {true, lossy_path_text(folder)};
}

CommandResult save_excel_backup(CommandArgs& args, const DocumentsLookup& documents) {
  std::vector<std::uint8_t> bytes;
  if (!args.bytes("bytes", bytes)) return failed(args.error());
  if (!is_workbook(bytes)) return failed("Invalid Excel workbook");
  auto home_documents = documents();
  if (!home_documents) return failed("unknown path");
  std::string folder = join_path(*home_documents, "Quillory");
  if (auto made = create_folder_tree(folder); !made.ok) return failed(made.error);
  std::string path = join_path(folder, "Quillory.xlsx");
  if (auto written = write_file_atomically(path, bytes); !written.ok) return failed(written.error);
  return {true, lossy_path_text(path)};
}

}  // namespace quillory
