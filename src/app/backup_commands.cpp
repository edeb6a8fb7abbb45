#include "backup_commands.h"

#include <thread>
#include <unistd.h>

#include "retention.h"

namespace quillory {

namespace {

CommandResult failed(std::string text) { return {false, std::move(text)}; }

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Below this the numbers decode faster than a thread starts.
constexpr std::size_t kOverlapFrom = 256 * 1024;

// Whether a raw byte array's first four elements begin a workbook ("PK").
bool begins_like_workbook(std::string_view raw) {
  std::size_t commas = 0, end = 1;
  for (; end < raw.size() && commas < 4; ++end)
    if (raw[end] == ',') ++commas;
  if (commas < 4) return false;
  std::vector<std::uint8_t> head;
  return fast_byte_array(std::string(raw.substr(0, end - 1)) + "]", head) && is_workbook(head);
}

// The workbook argument and its test. Its numbers are decoded into the
// call's own body, so no buffer of its size is allocated. A large array
// that begins like a workbook is decoded on a helper thread while the SQL
// dump is written and flushed; every failure is still reported in the
// order of the checks, since the caller asks failure() before it answers
// anything.
class Workbook {
 public:
  explicit Workbook(CommandArgs& args) : args_(args) {
    // Bytes that came as they are (a framed call) need no decoding.
    if (auto given = args.attached("excelBytes")) {
      bytes_ = *given;
      decoded_ = resolved_ = true;
      return;
    }
    if (auto pending = args.pending_bytes_storage("excelBytes")) {
      if (pending->size() >= kOverlapFrom && begins_like_workbook({pending->data(), pending->size()})) {
        try {
          helper_ = std::thread([this, raw = *pending] { decode_in_place(raw); });
          return;
        } catch (const std::system_error&) {
          // No thread to be had: decode here and now.
        }
      }
      decode_in_place(*pending);
    }
    resolve();
  }
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;
  ~Workbook() {
    if (helper_.joinable()) helper_.join();
  }

  // Whether the disk may be touched before failure() is known: only while
  // the helper decodes an array that began like a workbook.
  bool speculative() const { return helper_.joinable(); }

  // The argument's own failure (it is decoded first), or none.
  std::optional<std::string> decode_failure() {
    resolve();
    return decode_failure_;
  }
  // That, or "Invalid Excel workbook" (tested after every argument is decoded).
  std::optional<std::string> failure() {
    resolve();
    if (decode_failure_) return decode_failure_;
    if (!is_workbook(bytes_)) return "Invalid Excel workbook";
    return std::nullopt;
  }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  void decode_in_place(std::span<char> raw) {
    if (auto count = decode_byte_array_in_place(raw)) {
      bytes_ = {reinterpret_cast<const std::uint8_t*>(raw.data()), *count};
      decoded_ = true;
    }
  }
  void resolve() {
    if (resolved_) return;
    if (helper_.joinable()) helper_.join();
    resolved_ = true;
    if (decoded_) return;
    // The general decoder, for its reasons: the text is as it came.
    std::string text = args_.bytes_failure("excelBytes", owned_);
    if (!text.empty()) decode_failure_ = std::move(text);
    bytes_ = owned_;
  }

  CommandArgs& args_;
  std::span<const std::uint8_t> bytes_;
  std::vector<std::uint8_t> owned_;
  std::thread helper_;
  bool decoded_ = false, resolved_ = false;
  std::optional<std::string> decode_failure_;
};

}  // namespace

CommandResult save_backup_bundle(CommandArgs& args, const BackupDisk& disk) {
  Workbook workbook(args);
  // While the workbook decodes, a later failure is answered only once the
  // workbook's own is known, as that one comes first.
  if (!workbook.speculative())
    if (auto failure = workbook.decode_failure()) return failed(*failure);
  std::string_view sql;  // in the body: a dump may be hundreds of megabytes
  std::string requested_stem;
  std::optional<std::uint64_t> retention;
  if (!args.text_in_place("sql", sql) || !args.text("fileStem", requested_stem) || !args.optional_count("retention", retention))
    return failed(workbook.decode_failure().value_or(args.error()));
  if (!workbook.speculative())
    if (auto failure = workbook.failure()) return failed(*failure);
  auto fail = [&](std::string text) { return failed(workbook.failure().value_or(std::move(text))); };

  if (!is_sql_backup(sql)) return fail("Invalid SQL backup");
  auto stem = sanitize_file_stem(requested_stem);
  if (!stem) return fail("Invalid backup filename");
  std::uint64_t keep = keep_count(retention);

  auto home_documents = disk.documents();
  if (!home_documents) return fail("unknown path");
  std::string folder = join_path(join_path(*home_documents, "Quillory"), "backups");
  if (auto made = create_folder_tree(folder); !made.ok) return fail(made.error);
  remove_stale_temporaries(folder);

  // The dump goes first: written and flushed while the numbers decode.
  TempFile sql_temp;
  if (auto r = TempFile::create(folder, sql_temp); !r.ok) return fail(r.error);
  if (auto r = sql_temp.write_and_flush(as_bytes(sql)); !r.ok) return fail(r.error);
  if (auto failure = workbook.failure()) return failed(*failure);  // the temporary file goes with it

  std::string sql_path = join_path(folder, *stem + ".sql");
  if (auto r = sql_temp.persist(sql_path); !r.ok) return failed(r.error);
  auto workbook_written = [&]() -> FileResult {
    TempFile temp;
    if (auto r = TempFile::create(folder, temp); !r.ok) return r;
    if (auto r = temp.write_and_flush(workbook.bytes()); !r.ok) return r;
    return temp.persist(join_path(folder, *stem + ".xlsx"));
  }();
  if (!workbook_written.ok) {
    ::unlink(sql_path.c_str());  // no half pair of this call stays behind
    return failed(workbook_written.error);
  }
  // One flush of the folder for both renames, in their order: a crash
  // before it leaves at most the dump without its workbook, a half pair
  // that the next pruning removes. After it fails the pair is in place but
  // may not survive a crash: kept, and reported.
  if (auto synced = disk.sync_folder(folder); !synced.ok) return failed(synced.error);
  if (auto pruned = prune_backups(folder, keep); !pruned.ok) return failed(pruned.error);
  return {true, lossy_path_text(folder)};
}

CommandResult save_excel_backup(CommandArgs& args, const BackupDisk& disk) {
  std::vector<std::uint8_t> bytes;
  if (!args.bytes("bytes", bytes)) return failed(args.error());
  if (!is_workbook(bytes)) return failed("Invalid Excel workbook");
  auto home_documents = disk.documents();
  if (!home_documents) return failed("unknown path");
  std::string folder = join_path(*home_documents, "Quillory");
  if (auto made = create_folder_tree(folder); !made.ok) return failed(made.error);
  std::string path = join_path(folder, "Quillory.xlsx");
  if (auto written = write_file_atomically(path, bytes); !written.ok) return failed(written.error);
  return {true, lossy_path_text(path)};
}

}  // namespace quillory
