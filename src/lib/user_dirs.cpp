/*
 * Finds the user's home, XDG base and user-dirs folders. `documents_folder` and `downloads_folder`
 * try `user_dir`, which reads `user-dirs.dirs` under the config base from `base_dir`, and
 * otherwise fall back to a fixed name under `home_folder`.
 */
#include "user_dirs.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace quillory {

namespace {

// An unset variable and an empty one both give an empty string.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The value of XDG_<name>_DIR in a user-dirs.dirs file: "$HOME/..." or an
// absolute path, in double quotes with backslash escapes.
std::optional<std::string> user_dirs_entry(const std::string& file, std::string_view name, const std::string& home) {
  // Comment lines and other keys fail the prefix check. A longer key such as `XDG_DOCUMENTS_DIRX`
  // fails the later check for `=`.
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  // A missing or unreadable file yields no lines, so the result is none.
  std::ifstream in(file);
  std::string line, found;
  bool have = false;
  while (std::getline(in, line)) {
    std::size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos || line.compare(p, key.size(), key) != 0) continue;
    p = line.find_first_not_of(" \t", p + key.size());
    if (p == std::string::npos || line[p] != '=') continue;
    p = line.find_first_not_of(" \t", p + 1);
    if (p == std::string::npos || line[p] != '"') continue;
    ++p;
    std::string value;
    bool relative = false;
    // `$HOME` must be followed by `/`, the closing quote or the end of the line, so `$HOMEX` is
    // skipped. For example, `$HOME/Docs` with home `/home/a` gives `/home/a/Docs`.
    if (line.compare(p, 5, "$HOME") == 0) {
      p += 5;
      relative = true;
      if (p < line.size() && line[p] != '/' && line[p] != '"') continue;
    } else if (p >= line.size() || line[p] != '/') {
      continue;
    }
    bool closed = false;
    for (; p < line.size(); ++p) {
      // A backslash copies the next character literally. A backslash or quote left open at the end
      // of the line leaves `closed` false, so that entry is skipped.
      if (line[p] == '\\' && p + 1 < line.size()) value += line[++p];
      else if (line[p] == '"') {
        closed = true;
        break;
      } else value += line[p];
    }
    if (!closed) continue;
    found = without_trailing_slashes(relative ? home + value : value);
    have = true;  // the last entry wins
  }
  if (!have) return std::nullopt;
  return found;
}

// When `user_dir` gives nothing, including for an entry naming home itself, the result is home
// plus the fallback name.
std::optional<std::string> user_dir_or(std::string_view name, std::string_view fallback) {
  if (auto dir = user_dir(name)) return dir;
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home + "/" + std::string(fallback);
}

}  // namespace

std::optional<std::string> home_folder() {
  std::string home = env("HOME");
  if (home.empty()) {
    // `getpwuid_r` fills `pw` using this buffer. Success needs a zero return and a non-null
    // `found`.
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
      home = found->pw_dir;
  }
  if (home.empty()) return std::nullopt;
  return without_trailing_slashes(home);
}

std::optional<std::string> base_dir(const char* variable, std::string_view fallback) {
  std::string value = env(variable);
  // A relative or empty value is ignored in favor of home plus the fallback.
  if (!value.empty() && value.front() == '/') return without_trailing_slashes(value);
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home + "/" + std::string(fallback);
}

std::optional<std::string> user_dir(std::string_view name) {
  auto home = home_folder();
  auto config = base_dir("XDG_CONFIG_HOME", ".config");
  if (!home || !config) return std::nullopt;
  auto dir = user_dirs_entry(*config + "/user-dirs.dirs", name, *home);
  // An entry equal to home counts as absent.
  if (!dir || *dir == *home) return std::nullopt;
  return dir;
}

std::optional<std::string> documents_folder() { return user_dir_or("DOCUMENTS", "Documents"); }

std::optional<std::string> downloads_folder() { return user_dir_or("DOWNLOAD", "Downloads"); }

}  // namespace quillory
