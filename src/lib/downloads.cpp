/*
 * Chooses and claims file names in a downloads folder. A suggested name is cut to one printable
 * component, and the incoming bytes get a random hidden name beside it. move_into_place then tries
 * the name, "stem (1).ext", "stem (2).ext" and so on with a rename that refuses to replace, until
 * one is free.
 */
#include "downloads.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/random.h>
#include <unistd.h>

#include "utf8.h"

namespace quillory {

namespace {

constexpr unsigned kMaxNumbered = 10000;

// rename() that fails with EEXIST instead of replacing; link() and unlink()
// where the file system cannot do that in one step.
int rename_no_replace(const char* from, const char* to) {
  // EINVAL or ENOSYS means no-replace renames are unavailable here; link() then fails with EEXIST
  // on a taken name just as the rename would.
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : utf8::replace_ill_formed(suggested))
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name += c;
  while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(0, 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.size() > 255) {
    std::size_t cut = 255;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // on a character boundary
    name.resize(cut);
  }
  return name.empty() ? "download" : name;
}

std::string numbered_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".bashrc" with n 2 gives ".bashrc (2)",
  // and "a.tar.gz" gives "a.tar (2).gz".
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

std::string folder_display_name(std::string_view folder, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  // Home "/home/u/" trims to "/home/u", and "/home/u/Downloads" becomes "Downloads". "/home/user2"
  // stays whole because a slash must follow home, and so does home itself.
  if (!home.empty() && folder.size() > home.size() + 1 && folder.substr(0, home.size()) == home &&
      folder[home.size()] == '/')
    folder.remove_prefix(home.size() + 1);
  return utf8::replace_ill_formed(folder);
}

std::string partial_download_path(const std::string& folder, std::string_view name) {
  std::uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) != sizeof seed) seed = std::random_device{}();
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(seed));
  return join_path(folder, "." + std::string(name) + "." + tag + ".part");
}

FileResult move_into_place(const std::string& from, const std::string& folder, std::string_view name,
                           std::string& final_path) {
  for (unsigned n = 0; n < kMaxNumbered; ++n) {
    std::string target = join_path(folder, numbered_name(name, n));
    if (rename_no_replace(from.c_str(), target.c_str()) == 0) {
      final_path = std::move(target);
      return FileResult::success();
    }
    if (errno != EEXIST) return FileResult::failure(os_error_text(errno));
  }
  return FileResult::failure("too many files named " + std::string(name) + " exist");
}

}  // namespace quillory
