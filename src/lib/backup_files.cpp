#include "backup_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "json_args.h"
#include "utf8.h"

namespace quillory {

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string home_folder() {
  std::string home = env("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs file: "$HOME/..." or an
// absolute path, in double quotes with backslash escapes.
std::optional<std::string> xdg_documents_entry(const std::string& file, const std::string& home) {
  std::ifstream in(file);
  std::string line, found;
  bool have = false;
  while (std::getline(in, line)) {
    std::size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos || line.compare(p, 17, "XDG_DOCUMENTS_DIR") != 0) continue;
    p = line.find_first_not_of(" \t", p + 17);
    if (p == std::string::npos || line[p] != '=') continue;
    p = line.find_first_not_of(" \t", p + 1);
    if (p == std::string::npos || line[p] != '"') continue;
    ++p;
    std::string value;
    bool relative = false;
    if (line.compare(p, 5, "$HOME") == 0) {
      p += 5;
      relative = true;
      if (p < line.size() && line[p] != '/' && line[p] != '"') continue;
    } else if (p >= line.size() || line[p] != '/') {
      continue;
    }
    bool closed = false;
    for (; p < line.size(); ++p) {
      if (line[p] == '\\' && p + 1 < line.size()) value += line[++p];
      else if (line[p] == '"') {
        closed = true;
        break;
      } else value += line[p];
    }
    if (!closed) continue;
    found = relative ? home + value : value;
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    have = true;  // the last entry wins
  }
  if (!have) return std::nullopt;
  return found;
}

constexpr char kNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTempNameTries = 65536;

std::uint64_t system_seed() {
  std::uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) != sizeof seed) seed = std::random_device{}();
  return seed;
}

std::string quoted(std::string_view path) { return json_quote(lossy_path_text(path)); }

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256];
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::optional<std::string> documents_folder() {
  std::string home = home_folder();
  if (home.empty()) return std::nullopt;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  std::string config = env("XDG_CONFIG_HOME");
  if (config.empty() || config.front() != '/') config = home + "/.config";
  if (auto documents = xdg_documents_entry(config + "/user-dirs.dirs", home)) {
    // xdg-user-dirs writes "$HOME/" to switch a folder off; keep Documents then.
    if (*documents != home) return documents;
  }
  return join_path(home, "Documents");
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

FileResult write_file_atomically(const std::string& target, std::span<const std::uint8_t> bytes) {
  auto slash = target.rfind('/');
  if (slash == std::string::npos) return FileResult::failure("Missing backup directory");
  std::string folder = slash == 0 ? "/" : target.substr(0, slash);

  std::mt19937_64 rng(system_seed());
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < kTempNameTries && fd < 0; ++attempt) {
    if (attempt == 3) rng.seed(system_seed());
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += kNameChars[rng() % (sizeof kNameChars - 1)];
    temp = join_path(folder, name);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST)
      return FileResult::failure(os_error_text(errno) + " at path " + quoted(temp));
  }
  if (fd < 0) return FileResult::failure("too many temporary files exist at path " + quoted(folder));

  auto abandon = [&](std::string text) {
    ::close(fd);
    ::unlink(temp.c_str());
    return FileResult::failure(std::move(text));
  };
  if (!write_all(fd, bytes)) return abandon(os_error_text(errno));
  if (::fsync(fd) != 0) return abandon(os_error_text(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return abandon("failed to persist temporary file: " + os_error_text(errno));
  ::close(fd);

  // Without this the rename itself may not survive a crash.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return FileResult::failure("failed to persist temporary file: " + os_error_text(errno));
  int rc = ::fsync(dir);
  int err = errno;
  ::close(dir);
  if (rc != 0) return FileResult::failure("failed to persist temporary file: " + os_error_text(err));
  return FileResult::success();
}

}  // namespace quillory
