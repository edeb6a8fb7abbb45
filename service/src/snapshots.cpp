/*
 * Saves a dump as snapshots/snapshot-<time>-<ms>-<counter>-<revision>.sql. The text goes to a
 * .sql.tmp file, is fsynced and renamed into place, and then the directory is fsynced, so a final
 * name never points at a partial file. Afterwards it lists the snapshot files and removes all but
 * the newest kSnapshotsKept.
 */
#include "snapshots.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "clock.h"

namespace ledger {
namespace {

void write_all(int fd, const std::string& data) {
  size_t done = 0;
  // write may take fewer bytes than asked, and an interrupted call is retried.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "snapshot write failed");
    }
    done += static_cast<size_t>(n);
  }
}

void sync_dir(const std::filesystem::path& dir) {
  // If the directory cannot be opened, the sync is skipped without an error.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::filesystem::path write_snapshot(const std::filesystem::path& data_dir, const std::string& revision,
                                     const std::string& sql) {
  // Tells apart snapshots written in the same second and millisecond; only its last two digits
  // reach the name.
  static std::atomic<unsigned> counter{0};
  auto dir = data_dir / "snapshots";
  std::filesystem::create_directories(dir);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count() %
            1000;
  char suffix[16];
  // For example, 7 ms and counter 103 give "007-03".
  std::snprintf(suffix, sizeof suffix, "%03d-%02u", static_cast<int>(ms), counter++ % 100);
  // Only the first 12 characters of the revision are used; a shorter revision is used whole.
  std::string name = "snapshot-" + beijing_compact(now_seconds()) + "-" + suffix + "-" + revision.substr(0, 12);
  auto final_path = dir / (name + ".sql");
  auto tmp_path = dir / (name + ".sql.tmp");

  int fd = ::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create snapshot");
  // On any failure the temporary file is closed and removed, and the error is rethrown.
  try {
    write_all(fd, sql);
    if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), "snapshot fsync failed");
  } catch (...) {
    ::close(fd);
    ::unlink(tmp_path.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(tmp_path.c_str(), final_path.c_str()) != 0) {
    // errno is saved because the unlink below may overwrite it.
    int error = errno;
    ::unlink(tmp_path.c_str());
    throw std::system_error(error, std::generic_category(), "cannot rename snapshot");
  }
  sync_dir(dir);

  // Names start with the time, so the newest sort last.
  std::vector<std::filesystem::path> all;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    auto fname = e.path().filename().string();
    if (fname.rfind("snapshot-", 0) == 0 && e.path().extension() == ".sql") all.push_back(e.path());
  }
  std::sort(all.begin(), all.end());
  // With 23 files, i runs from 0 to 2 and removes the three oldest. A file that cannot be removed
  // is left without an error.
  for (size_t i = 0; i + kSnapshotsKept < all.size(); ++i) {
    std::error_code ec;
    std::filesystem::remove(all[i], ec);
  }
  return final_path;
}

}  // namespace ledger
