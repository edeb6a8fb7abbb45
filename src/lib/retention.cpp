#include "retention.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "utf8.h"

namespace quillory {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

void add_backup_file(BackupGroups& groups, std::string_view name, FileTime modified) {
  // Stems are compared as raw bytes; a name that is not UTF-8 has no text
  // to match a partner by, so it never joins a pair and is never deleted.
  if (!utf8::is_valid(name)) return;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return;
  std::string_view stem = name.substr(0, dot);
  if (stem.size() < 7 || stem.substr(0, 7) != "ledger-") return;
  std::string extension = ascii_lower(name.substr(dot + 1));
  bool sql = extension == "sql";
  if (!sql && extension != "xlsx") return;
  BackupGroup& group = groups[std::string(stem)];
  (sql ? group.has_sql : group.has_xlsx) = true;
  (sql ? group.sql_files : group.xlsx_files).emplace_back(name);
  group.latest_modified = std::max(group.latest_modified, modified);
}

std::vector<StemTime> collect_complete_pairs(const BackupGroups& groups) {
  std::vector<StemTime> pairs;
  for (const auto& [stem, group] : groups)
    if (group.has_sql && group.has_xlsx) pairs.push_back({stem, group.latest_modified});
  return pairs;
}

std::vector<std::string> keep_newest_stems(std::vector<StemTime> pairs, std::uint64_t keep_count) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const StemTime& a, const StemTime& b) {
    if (a.latest_modified != b.latest_modified) return a.latest_modified > b.latest_modified;
    return a.stem < b.stem;  // equal times: a fixed order, not the hash map's
  });
  std::uint64_t n = std::max<std::uint64_t>(keep_count, 1);
  std::vector<std::string> keep;
  for (std::size_t i = 0; i < pairs.size() && i < n; ++i) keep.push_back(std::move(pairs[i].stem));
  return keep;
}

FileResult prune_backups(const std::string& folder, std::uint64_t keep_count) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return FileResult::failure(os_error_text(errno));
  int dir_fd = dirfd(dir.get());

  BackupGroups groups;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir.get());
    if (!entry) {
      if (errno != 0) return FileResult::failure(os_error_text(errno));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    // lstat: symbolic links are skipped, not followed.
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed while listing
      return FileResult::failure(os_error_text(errno));
    }
    if (!S_ISREG(st.st_mode)) continue;
    FileTime modified = static_cast<FileTime>(st.st_mtim.tv_sec) * 10'000'000 + st.st_mtim.tv_nsec / 100;
    add_backup_file(groups, name, std::max<FileTime>(modified, 0));
  }

  auto keep_list = keep_newest_stems(collect_complete_pairs(groups), keep_count);
  std::unordered_set<std::string> keep(keep_list.begin(), keep_list.end());
  for (const auto& [stem, group] : groups) {
    if (keep.count(stem)) continue;
    // The names as listed: on Linux "x.SQL" and "x.sql" are different files.
    for (const auto* files : {&group.sql_files, &group.xlsx_files})
      for (const auto& file : *files) unlinkat(dir_fd, file.c_str(), 0);  // a failed delete is ignored
  }
  return FileResult::success();
}

}  // namespace quillory
