#include "backup_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "json_args.h"
#include "utf8.h"

namespace quillory {

namespace {

constexpr char kNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTempNameTries = 65536;
constexpr std::string_view kTempPrefix = ".tmp";
constexpr std::size_t kTempRandomChars = 6;
// Left alone this long, an unlocked temporary file is abandoned; the minute
// covers a writer of an earlier version, which took no lock.
constexpr std::time_t kUnheldAge = 60;
constexpr std::time_t kUnlockableAge = 24 * 60 * 60;

std::uint64_t system_seed() {
  std::uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) != sizeof seed) seed = std::random_device{}();
  return seed;
}

std::string quoted(std::string_view path) { return json_quote(lossy_path_text(path)); }

bool write_chunk(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The bytes reach the kernel through a small buffer: a call's bytes lie in
// memory just filled, and under a hypervisor with shadow page tables the
// kernel's first read of each such page is a fault of its own (about 2 s
// for a 176 MiB dump, against 50 ms through the buffer). The copy stays in
// the processor's cache.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kStage = 256 * 1024;
  if (bytes.size() <= kStage) return write_chunk(fd, bytes.data(), bytes.size());
  std::vector<std::uint8_t> stage(kStage);
  for (std::size_t done = 0; done < bytes.size(); done += kStage) {
    const std::size_t n = std::min(kStage, bytes.size() - done);
    std::memcpy(stage.data(), bytes.data() + done, n);
    if (!write_chunk(fd, stage.data(), n)) return false;
  }
  return true;
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256];
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::optional<std::string> sanitize_file_stem(std::string_view requested) {
  std::string kept;
  // Multi-byte characters are dropped whole: their bytes are all >= 0x80.
  for (char c : requested) {
    if (kept.size() == 96) break;
    auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '_')
      kept += c;
  }
  if (kept.size() > 7 && kept.compare(0, 7, "ledger-") == 0) return kept;
  return std::nullopt;
}

std::uint64_t keep_count(std::optional<std::uint64_t> retention) {
  std::uint64_t n = retention.value_or(5);
  if (n == 0) return 1;
  return n > 50 ? 50 : n;
}

bool is_workbook(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x50 && bytes[1] == 0x4B;
}

bool is_sql_backup(std::string_view sql) { return sql.substr(0, kSqlBackupMarker.size()) == kSqlBackupMarker; }

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string lossy_path_text(std::string_view path) { return utf8::replace_ill_formed(path); }

FileResult create_folder_tree(const std::string& path) {
  // Made before, as on every call but the first: one look instead of one for each part.
  struct stat existing{};
  if (::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return FileResult::success();
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), 0777) == 0) continue;
    int err = errno;
    struct stat st{};
    if (err == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return FileResult::failure(os_error_text(err == EEXIST ? ENOTDIR : err));
  }
  return FileResult::success();
}

std::string parent_folder(const std::string& target) {
  auto slash = target.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : target.substr(0, slash);
}

TempFile::~TempFile() { discard(); }

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

void TempFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
  fd_ = -1;
}

FileResult TempFile::create(const std::string& folder, TempFile& out) {
  out.discard();
  std::mt19937_64 rng(system_seed());
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    if (attempt == 3) rng.seed(system_seed());
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += kNameChars[rng() % (sizeof kNameChars - 1)];
    std::string path = join_path(folder, name);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // A sweep takes the lock of each file it removes: one that holds it,
      // or has removed the file before it was locked here, had it first.
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
          ::close(fd);
          continue;
        }
        // No locks on this file system: sweeps go by age alone there.
      } else if (struct stat st{}; ::fstat(fd, &st) == 0 && st.st_nlink == 0) {
        ::close(fd);
        continue;
      }
      out.path_ = std::move(path);
      out.fd_ = fd;
      return FileResult::success();
    }
    if (errno != EEXIST) return FileResult::failure(os_error_text(errno) + " at path " + quoted(path));
  }
  return FileResult::failure("too many temporary files exist at path " + quoted(folder));
}

FileResult TempFile::write_and_flush(std::span<const std::uint8_t> bytes) {
  if (!write_all(fd_, bytes) || ::fsync(fd_) != 0) {
    int err = errno;
    discard();
    return FileResult::failure(os_error_text(err));
  }
  return FileResult::success();
}

FileResult TempFile::persist(const std::string& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    int err = errno;
    discard();
    return FileResult::failure("failed to persist temporary file: " + os_error_text(err));
  }
  ::close(fd_);
  fd_ = -1;
  return FileResult::success();
}

bool is_temporary_name(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempRandomChars || name.substr(0, kTempPrefix.size()) != kTempPrefix)
    return false;
  return std::all_of(name.begin() + kTempPrefix.size(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

void remove_stale_temporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dir_fd = ::dirfd(dir);
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_temporary_name(entry->d_name)) continue;
    int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      const std::time_t idle = now - st.st_mtim.tv_sec;
      bool abandoned = false;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) abandoned = idle >= kUnheldAge;
      else abandoned = errno != EWOULDBLOCK && idle >= kUnlockableAge;
      // Only the file that was looked at, not one made under its name since.
      struct stat named{};
      if (abandoned && ::fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          named.st_dev == st.st_dev && named.st_ino == st.st_ino)
        ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::close(fd);  // and with it the lock
  }
  ::closedir(dir);
}

FileResult sync_folder(const std::string& folder) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return FileResult::failure("failed to persist temporary file: " + os_error_text(errno));
  int rc = ::fsync(dir);
  int err = errno;
  ::close(dir);
  if (rc != 0) return FileResult::failure("failed to persist temporary file: " + os_error_text(err));
  return FileResult::success();
}

FileResult write_file_atomically(const std::string& target, std::span<const std::uint8_t> bytes) {
  std::string folder = parent_folder(target);
  if (folder.empty()) return FileResult::failure("Missing backup directory");
  remove_stale_temporaries(folder);
  TempFile temp;
  if (auto r = TempFile::create(folder, temp); !r.ok) return r;
  if (auto r = temp.write_and_flush(bytes); !r.ok) return r;
  if (auto r = temp.persist(target); !r.ok) return r;
  // Without this the rename itself may not survive a crash.
  return sync_folder(folder);
}

}  // namespace quillory
