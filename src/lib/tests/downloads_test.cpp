/*
 * Tests the download helpers. move_into_place moves a finished temporary file into a folder under
 * the first free numbered name and replaces no existing file. numbered_name inserts a counter
 * before the extension, safe_file_name reduces a suggested name to one file name, and
 * folder_display_name shows a folder under home relative to it. Each move case runs in its own
 * temporary folder.
 */
#include "downloads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quillory;

namespace {

// mkdtemp fills in the XXXXXX in place. The folder and everything in it are removed when the
// object is destroyed.
struct Folder {
  fs::path path;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "quillory-downloads-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Folder() { fs::remove_all(path); }
  void write(const std::string& name, const std::string& text) const { std::ofstream(path / name) << text; }
  std::string read(const std::string& name) const {
    std::ifstream in(path / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

}  // namespace

TEST(Downloads, TakesTheFirstFreeNameAndReplacesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;
    const char* expected;
  };
  // The counter goes before the last dot only. A name without a dot, or with a dot only at the
  // start as in ".profile", gets it at the end.
  const Case cases[] = {
      {"ledger-export-all.xlsx", {}, "ledger-export-all.xlsx"},
      {"ledger-export-all.xlsx", {"ledger-export-all.xlsx"}, "ledger-export-all (1).xlsx"},
      {"ledger-export-all.xlsx", {"ledger-export-all.xlsx", "ledger-export-all (1).xlsx"}, "ledger-export-all (2).xlsx"},
      // A gap is filled; other extensions and folders of the same name are taken too.
      {"a.xlsx", {"a.xlsx", "a (2).xlsx"}, "a (1).xlsx"},
      {"a.xlsx", {"a.sql", "a"}, "a.xlsx"},
      {"README", {"README"}, "README (1)"},
      {"ledger.backup.2026.sql", {"ledger.backup.2026.sql"}, "ledger.backup.2026 (1).sql"},
      {".profile", {".profile"}, ".profile (1)"},
      {"销售 记录.xlsx", {"销售 记录.xlsx"}, "销售 记录 (1).xlsx"},
  };
  for (const auto& c : cases) {
    Folder folder;
    for (const auto& name : c.existing) folder.write(name, "old " + name);
    // The finished file waits under a hidden temporary name in the target folder.
    folder.write(".part", "new");
    std::string final_path;
    auto moved = move_into_place((folder.path / ".part").string(), folder.path.string(), c.name, final_path);
    ASSERT_TRUE(moved.ok) << c.name << ": " << moved.error;
    EXPECT_EQ(final_path, (folder.path / c.expected).string()) << c.name;
    EXPECT_EQ(folder.read(c.expected), "new") << c.name;
    EXPECT_FALSE(fs::exists(folder.path / ".part")) << c.name;
    // Every file that existed before must keep its old content.
    for (const auto& name : c.existing) EXPECT_EQ(folder.read(name), "old " + name) << c.name << " replaced " << name;
  }
}

TEST(Downloads, AMoveThatCannotHappenSaysWhy) {
  Folder folder;
  std::string final_path;
  // A missing source gives an error with the system's reason and leaves final_path empty.
  auto moved = move_into_place((folder.path / "missing").string(), folder.path.string(), "a.xlsx", final_path);
  EXPECT_FALSE(moved.ok);
  EXPECT_NE(moved.error.find("No such file"), std::string::npos) << moved.error;
  EXPECT_TRUE(final_path.empty());
}

TEST(Downloads, NumberedNames) {
  // Number 0 leaves the name unchanged.
  EXPECT_EQ(numbered_name("a.xlsx", 0), "a.xlsx");
  EXPECT_EQ(numbered_name("a.xlsx", 12), "a (12).xlsx");
}

TEST(Downloads, SuggestedNamesBecomeOneFileName) {
  // Both kinds of path separator cut the name to its last part, and leading dots are dropped.
  // Control characters are removed, and a name of only spaces and dots becomes "download". A byte
  // that is not UTF-8 becomes U+FFFD, the name is cut to 255 bytes, and embedded NULs are dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"ledger-export-all.xlsx", "ledger-export-all.xlsx"},
      {"../../.bashrc", "bashrc"},
      {"C:\\Users\\x\\a.sql", "a.sql"},
      {"a\nb\x7f.sql", "ab.sql"},
      {"  .. ", "download"},
      {"", "download"},
      {"bad-\xff.sql", "bad-\xEF\xBF\xBD.sql"},
      {std::string(300, 'a'), std::string(255, 'a')},
      {std::string(100, 'a') + std::string(60, '\0') , std::string(100, 'a')},
  };
  for (const auto& [suggested, expected] : cases) EXPECT_EQ(safe_file_name(suggested), expected) << suggested;
  // A cut never splits a character: 254 bytes of "a" and one three-byte character.
  EXPECT_EQ(safe_file_name(std::string(254, 'a') + "下"), std::string(254, 'a'));
}

TEST(Downloads, FolderNamesAsTheUserKnowsThem) {
  // A folder under home shows relative to it, even when home ends in a slash. The match works on
  // whole path components, so "/home/user2" is not under "/home/u". Home itself and folders
  // elsewhere show in full.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/home/u/下载", "/home/u", "下载"},
      {"/home/u/下载", "/home/u/", "下载"},
      {"/home/u/files/in", "/home/u", "files/in"},
      {"/home/user2/Downloads", "/home/u", "/home/user2/Downloads"},
      {"/srv/downloads", "/home/u", "/srv/downloads"},
      {"/home/u", "/home/u", "/home/u"},
  };
  for (const auto& [folder, home, expected] : cases) EXPECT_EQ(folder_display_name(folder, home), expected) << folder;
}
