/*
 * Checks the backup commands and the retention rules on a real folder tree under /tmp. The pure
 * rules (stem cleaning, keep count, workbook and SQL checks) are called directly, then
 * save_backup_bundle, save_excel_backup, prune_backups, write_file_atomically and TempFile run on
 * disk. The TempHome fixture gives each test a fresh root whose Documents path the lookup reports;
 * Documents itself is not made, so a test can tell whether a command touched the disk. Commands
 * get CommandArgs built from JSON text, with workbooks sent as arrays of byte values. Tests that
 * fork, mount a tmpfs or remount read-only skip where the system refuses.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backup_commands.h"
#include "backup_files.h"
#include "retention.h"

using namespace quillory;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, because the
// iterator then starts at its end.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Sets a file's last-write time to `seconds` after 2020-01-01.
void set_time(const fs::path& path, long seconds) {
  // Access and modification time get the same value, and negative seconds reach before the base,
  // as the Retention case at -1600000000 does. AT_SYMLINK_NOFOLLOW stamps a link itself rather
  // than its target, so the sweep test can age .tmpLink01 without touching outside.txt.
  timespec times[2] = {{1577836800 + seconds, 0}, {1577836800 + seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Formats bytes as a JSON array of numbers, so "PK" becomes [80,75]. Reading each byte as unsigned
// char keeps values above 127 in 128..255 instead of negative, and the comma is added once out
// holds more than the opening bracket.
std::string byte_list(const std::string& bytes) {
  std::string out = "[";
  for (unsigned char c : bytes) out += (out.size() > 1 ? "," : "") + std::to_string(c);
  return out + "]";
}

// The line every SQL dump must begin with; KeepCountAndInputTests shows the match is exact, down
// to the lone "\n".
constexpr char kMarker[] = "-- QUILLORY_SQL_BACKUP\n";

// Per-test sandbox: root is a fresh folder, documents and backups are paths under it that SetUp
// does not make, and mounts lists the mount points TearDown must undo.
struct TempHome : ::testing::Test {
  fs::path root, documents, backups;
  std::vector<std::string> mounts;
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the path of the folder it made.
    char pattern[] = "/tmp/quillory-backup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    documents = root / "Documents";
    backups = documents / "Quillory" / "backups";
  }
  void TearDown() override {
    // Newest mount first, so a mount made inside another comes off before it; MNT_DETACH lets a
    // busy mount go lazily instead of failing.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    std::error_code ec;
    // The error_code overloads keep a failed permission change or removal from throwing during
    // teardown.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
  // Always answers with this fixture's Documents path; the string is copied into the lambda when
  // lookup is called.
  DocumentsLookup lookup() const {
    return [d = documents.string()] { return std::optional<std::string>(d); };
  }
  // extra is pasted in just before the closing brace, so it must start with a comma, as
  // ",\"retention\":2" does.
  CommandResult bundle(const std::string& excel, const std::string& sql, const std::string& stem,
                       const std::string& extra = "") {
    std::string body = "{\"excelBytes\":" + byte_list(excel) + ",\"sql\":" + json_quote(sql) +
                       ",\"fileStem\":" + json_quote(stem) + extra + "}";
    CommandArgs args("save_backup_bundle", body);
    return save_backup_bundle(args, lookup());
  }
  // A small file system at path; false (the test skips) where mounting is not allowed.
  bool mount_tmpfs(const fs::path& path, const char* options) {
    fs::create_directories(path);
    // Mounting needs privileges; only a successful mount is recorded, so TearDown never unmounts a
    // path this fixture did not mount.
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, options) != 0) return false;
    mounts.push_back(path.string());
    return true;
  }
  bool remount_read_only(const fs::path& path) {
    // A read-only bind takes two steps: bind the folder onto itself, then remount that bind with
    // MS_RDONLY. The path is recorded after the first step, so TearDown undoes the bind even when
    // the remount is refused.
    if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts.push_back(path.string());
    return mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  // Lies in root, outside the backups folder; the sweep test checks it survives a link in that
  // folder pointing at it.
  fs::path outside_target() const { return root / "outside.txt"; }
  // Every name starting with ".tmp" counts, whatever follows; rfind from position 0 is a prefix
  // test.
  std::vector<std::string> temp_files(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& name : names_in(folder))
      if (name.rfind(".tmp", 0) == 0) found.push_back(name);
    return found;
  }
};

// A workbook that passes is_workbook: the four leading bytes the check accepts, then filler text.
const std::string kBook = std::string("PK\x03\x04", 4) + "workbook";

}  // namespace

// Expects sanitize_file_stem to drop every character but ASCII letters, digits, '-' and '_', to
// require the case-sensitive "ledger-" prefix with at least one character after it, and to cut the
// result to 96 characters. Dropping comes before both the prefix test and the cut: "../ledger-x"
// passes, and in the last case the 100 dots vanish, the 7 prefix characters and 89 b's fill the
// 96, and the trailing 'c' is cut.
TEST(BackupRules, StemRule) {
  struct Case {
    std::string requested;
    std::optional<std::string> stem;
  };
  const Case cases[] = {
      {"ledger-20240101-120000", "ledger-20240101-120000"},
      {"ledger-a b.c/d\\e_f", "ledger-abcde_f"},
      {"ledger-账本2024", "ledger-2024"},
      {"../ledger-x", "ledger-x"},  // dropped characters do not count
      {"..ledger-x", "ledger-x"},
      {"ledger-", std::nullopt},
      {"ledger-. /中", std::nullopt},
      {"Ledger-x", std::nullopt},
      {"LEDGER-x", std::nullopt},
      {"", std::nullopt},
      {"ledger-" + std::string(200, 'a'), "ledger-" + std::string(89, 'a')},
      {"ledger-" + std::string(100, '.') + std::string(89, 'b') + "c", "ledger-" + std::string(89, 'b')},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_stem(c.requested), c.stem) << c.requested;
}

// keep_count maps a missing retention to 5 and clamps the rest to 1..50, so 0 keeps one and
// UINT64_MAX keeps 50. is_workbook wants at least four bytes led by upper-case "PK", and the third
// and fourth bytes pass even as zeros. is_sql_backup wants kMarker at the very start: a CRLF
// ending, a byte-order mark, a leading space, lower case, a missing newline and the empty string
// all fail.
TEST(BackupRules, KeepCountAndInputTests) {
  struct Keep {
    std::optional<std::uint64_t> retention;
    std::uint64_t keep;
  };
  for (auto [retention, keep] : {Keep{std::nullopt, 5}, Keep{0, 1}, Keep{1, 1}, Keep{5, 5}, Keep{49, 49}, Keep{50, 50},
                                 Keep{51, 50}, Keep{UINT64_MAX, 50}})
    EXPECT_EQ(keep_count(retention), keep);
  auto book = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  EXPECT_FALSE(is_workbook(book("PK\x03")));
  EXPECT_TRUE(is_workbook(book(std::string("PK\0\0", 4))));
  EXPECT_FALSE(is_workbook(book("pk\x03\x04")));
  struct Sql {
    const char* text;
    bool ok;
  };
  for (auto [text, ok] : {Sql{kMarker, true}, Sql{"-- QUILLORY_SQL_BACKUP\nINSERT", true},
                          Sql{"-- QUILLORY_SQL_BACKUP\r\n", false}, Sql{"\xEF\xBB\xBF-- QUILLORY_SQL_BACKUP\n", false},
                          Sql{" -- QUILLORY_SQL_BACKUP\n", false}, Sql{"-- quillory_sql_backup\n", false},
                          Sql{"-- QUILLORY_SQL_BACKUP", false}, Sql{"", false}})
    EXPECT_EQ(is_sql_backup(text), ok) << text;
}

// Only EXPECT is used, so the saved HOME and XDG_CONFIG_HOME are always put back at the end. With
// no user-dirs.dirs the answer is HOME/Documents; then XDG_DOCUMENTS_DIR is read, with $HOME
// expanded and an absolute path taken as is.
TEST_F(TempHome, DocumentsFolderFollowsUserDirs) {
  const char* saved_home = getenv("HOME");
  const char* saved_config = getenv("XDG_CONFIG_HOME");
  std::string old_home = saved_home ? saved_home : "", old_config = saved_config ? saved_config : "";
  setenv("HOME", root.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(documents_folder(), (root / "Documents").string());
  fs::create_directories(root / ".config");
  write_file(root / ".config/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                              "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
  EXPECT_EQ(documents_folder(), (root / "文档").string());
  write_file(root / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  EXPECT_EQ(documents_folder(), "/srv/docs");
  fs::create_directories(root / "cfg");
  write_file(root / "cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  // XDG_CONFIG_HOME wins over HOME/.config: the file there still names /srv/docs, so Papers can
  // only come from cfg.
  setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
  EXPECT_EQ(documents_folder(), (root / "Papers").string());
  saved_home ? setenv("HOME", old_home.c_str(), 1) : unsetenv("HOME");
  saved_config ? setenv("XDG_CONFIG_HOME", old_config.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
}

// "ledger-2024 01.01" loses its space and dot and becomes ledger-20240101. The answer is the
// backups folder, and the dump is written byte for byte, CRLF and UTF-8 included, beside the
// workbook.
TEST_F(TempHome, SaveBackupBundleWritesThePairAndAnswersTheFolder) {
  std::string sql = std::string(kMarker) + "INSERT INTO t VALUES ('中文');\r\n";
  auto result = bundle(kBook, sql, "ledger-2024 01.01");
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, backups.string());
  EXPECT_EQ(read_file(backups / "ledger-20240101.sql"), sql);
  EXPECT_EQ(read_file(backups / "ledger-20240101.xlsx"), kBook);
  EXPECT_EQ(names_in(backups), (std::set<std::string>{"ledger-20240101.sql", "ledger-20240101.xlsx"}));

  // the marker alone is accepted and written unchanged
  ASSERT_TRUE(bundle(kBook, kMarker, "ledger-min").ok);
  EXPECT_EQ(read_file(backups / "ledger-min.sql"), kMarker);
}

// The checks run in the order workbook, SQL, stem: the row with all three bad reports the
// workbook. A negative retention fails while the arguments are decoded. After every case Documents
// still does not exist, so each refusal comes before any folder is made.
TEST_F(TempHome, SaveBackupBundleChecksBeforeTouchingTheDisk) {
  struct Case {
    std::string excel, sql, stem, extra, error;
  };
  const Case cases[] = {
      {"PK\x03", kMarker, "ledger-a", "", "Invalid Excel workbook"},
      {"ZIP!", kMarker, "ledger-a", "", "Invalid Excel workbook"},
      {kBook, "-- QUILLORY_SQL_BACKUP\r\n", "ledger-a", "", "Invalid SQL backup"},
      {kBook, kMarker, "ledger-", "", "Invalid backup filename"},
      {kBook, kMarker, "backup-1", "", "Invalid backup filename"},
      {"PK\x03", "nope", "bad", "", "Invalid Excel workbook"},  // first check wins
      {kBook, kMarker, "ledger-a", ",\"retention\":-3",
       "invalid args `retention` for command `save_backup_bundle`: invalid value: integer `-3`, expected u64"},
  };
  for (const auto& c : cases) {
    auto result = bundle(c.excel, c.sql, c.stem, c.extra);
    EXPECT_FALSE(result.ok) << c.error;
    EXPECT_EQ(result.text, c.error);
  }
  EXPECT_FALSE(fs::exists(documents));
  // The dump is a JSON literal whose escaped newline decodes to the marker's real one, so these
  // arguments are valid and the only fault is the lookup finding no Documents folder.
  CommandArgs args("save_backup_bundle", "{\"excelBytes\":" + byte_list(kBook) + ",\"sql\":\"" +
                                             "-- QUILLORY_SQL_BACKUP\\n\",\"fileStem\":\"ledger-a\"}");
  auto unknown = save_backup_bundle(args, [] { return std::optional<std::string>(); });
  EXPECT_EQ(unknown.text, "unknown path");
}

// Eight old pairs at times 0 to 7; with retention 2 the new pair counts as one of the two kept, so
// only ledger-old7 stays beside it. A null retention means the default 5, which three pairs do not
// reach, so all six files remain.
TEST_F(TempHome, RetentionGivenInTheCallIsApplied) {
  fs::create_directories(backups);
  for (int i = 0; i < 8; ++i) {
    std::string stem = "ledger-old" + std::to_string(i);
    write_file(backups / (stem + ".sql"), kMarker);
    write_file(backups / (stem + ".xlsx"), kBook);
    set_time(backups / (stem + ".sql"), i);
    set_time(backups / (stem + ".xlsx"), i);
  }
  ASSERT_TRUE(bundle(kBook, kMarker, "ledger-new", ",\"retention\":2").ok);
  EXPECT_EQ(names_in(backups), (std::set<std::string>{"ledger-new.sql", "ledger-new.xlsx", "ledger-old7.sql",
                                                       "ledger-old7.xlsx"}));
  ASSERT_TRUE(bundle(kBook, kMarker, "ledger-newer", ",\"retention\":null").ok);  // null: 5
  EXPECT_EQ(names_in(backups).size(), 6u);
}

// The single workbook lands at Documents/Quillory/Quillory.xlsx and the answer is that file's
// path; a second call overwrites it and no other entry appears in the folder. Two bytes fail the
// workbook check, and a missing bytes key fails at decoding.
TEST_F(TempHome, SaveExcelBackupReplacesTheSingleWorkbook) {
  auto call = [&](const std::string& bytes) {
    CommandArgs args("save_excel_backup", "{\"bytes\":" + byte_list(bytes) + "}");
    return save_excel_backup(args, lookup());
  };
  auto first = call(kBook + "1");
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(first.text, (documents / "Quillory" / "Quillory.xlsx").string());
  ASSERT_TRUE(call(kBook + "2").ok);
  EXPECT_EQ(read_file(documents / "Quillory" / "Quillory.xlsx"), kBook + "2");
  EXPECT_EQ(names_in(documents / "Quillory"), std::set<std::string>{"Quillory.xlsx"});
  EXPECT_EQ(call("PK").text, "Invalid Excel workbook");
  CommandArgs missing("save_excel_backup", "{}");
  EXPECT_EQ(save_excel_backup(missing, lookup()).text,
            "invalid args `bytes` for command `save_excel_backup`: command save_excel_backup missing required key bytes");
}

// Each case rebuilds the backups folder, writes its entries with the given times and runs
// prune_backups directly. Together the cases expect that a pair is a "ledger-" stem with both a
// .sql and a .xlsx, dated by its newer file, that half pairs always go, and that extensions match
// in any case.
TEST_F(TempHome, Retention) {
  struct File {
    std::string name;
    long time;
    bool folder = false;
  };
  struct Case {
    const char* what;
    std::vector<File> files;
    std::uint64_t keep;
    std::set<std::string> left;
  };
  std::vector<Case> cases;
  {
    Case six{"six pairs, keep 5", {}, 5, {}};
    for (int i = 0; i < 6; ++i) {
      six.files.push_back({"ledger-" + std::to_string(i) + ".sql", i * 10});
      six.files.push_back({"ledger-" + std::to_string(i) + ".xlsx", i * 10});
      if (i > 0) six.left.insert({"ledger-" + std::to_string(i) + ".sql", "ledger-" + std::to_string(i) + ".xlsx"});
    }
    cases.push_back(six);
  }
  cases.push_back({"a pair counts by its newer file",
                   {{"ledger-a.sql", 0}, {"ledger-a.xlsx", 100}, {"ledger-b.sql", 50}, {"ledger-b.xlsx", 50}},
                   1,
                   {"ledger-a.sql", "ledger-a.xlsx"}});
  // ledger-h.sql and ledger-i.xlsx are each alone, so both are removed although they are the
  // newest files and keep 5 leaves room.
  cases.push_back({"half pairs go, the newest too",
                   {{"ledger-a.sql", 1}, {"ledger-a.xlsx", 1}, {"ledger-h.sql", 99}, {"ledger-i.xlsx", 98}},
                   5,
                   {"ledger-a.sql", "ledger-a.xlsx"}});
  cases.push_back({"upper-case extensions group with the stem and are deleted as listed",
                   {{"ledger-x.SQL", 1}, {"ledger-x.xlsx", 1}, {"ledger-y.Sql", 5}, {"ledger-y.XLSX", 5},
                    {"ledger-z.sql", 9}, {"ledger-z.xlsx", 9}},
                   2,
                   {"ledger-y.Sql", "ledger-y.XLSX", "ledger-z.sql", "ledger-z.xlsx"}});
  // The stem after the prefix may be empty; ledger-.sql is still a backup file, and as half a pair
  // it goes.
  cases.push_back({"\"ledger-\" alone is a backup stem",
                   {{"ledger-.sql", 50}, {"ledger-keep.sql", 1}, {"ledger-keep.xlsx", 1}},
                   5,
                   {"ledger-keep.sql", "ledger-keep.xlsx"}});
  // The extension is what follows the last dot, so ledger-a.b is a stem of its own and, being
  // older, loses to ledger-a.
  cases.push_back({"several dots: split at the last",
                   {{"ledger-a.b.sql", 1}, {"ledger-a.b.xlsx", 1}, {"ledger-a.sql", 9}, {"ledger-a.xlsx", 9}},
                   1,
                   {"ledger-a.sql", "ledger-a.xlsx"}});
  // ledger-d.sql and ledger-d.xlsx are folders, so they neither make a pair nor get deleted, and
  // pruning leaves .tmpAbC123 alone. With keep 1, ledger-k is the only pair counted and stays.
  cases.push_back({"what is not a backup file stays",
                   {{"ledger-a.txt", 1}, {"other.sql", 1}, {".tmpAbC123", 1}, {"ledger-b", 1}, {"ledgerx.sql", 1},
                    {"ledger-d.sql", 1, true}, {"ledger-d.xlsx", 1, true}, {"ledger-k.sql", 2}, {"ledger-k.xlsx", 2}},
                   1,
                   {"ledger-a.txt", "other.sql", ".tmpAbC123", "ledger-b", "ledgerx.sql", "ledger-d.sql", "ledger-d.xlsx",
                    "ledger-k.sql", "ledger-k.xlsx"}});
  cases.push_back({"keep 0 keeps one",
                   {{"ledger-a.sql", 1}, {"ledger-a.xlsx", 1}, {"ledger-b.sql", 2}, {"ledger-b.xlsx", 2}},
                   0,
                   {"ledger-b.sql", "ledger-b.xlsx"}});
  // At equal times the smaller stem ranks first among the kept, so with keep 1 ledger-a stays and
  // ledger-b goes.
  cases.push_back({"equal times: the smaller stem first",
                   {{"ledger-b.sql", 7}, {"ledger-b.xlsx", 7}, {"ledger-a.sql", 7}, {"ledger-a.xlsx", 7}},
                   1,
                   {"ledger-a.sql", "ledger-a.xlsx"}});
  // The ledger-\xfd pair is the newest but is not counted, so with keep 2 both ledger-a and
  // ledger-b stay.
  cases.push_back({"names that are not UTF-8 never make a pair and are never deleted",
                   {{"ledger-\xff.sql", 90}, {"ledger-\xfe.xlsx", 90}, {"ledger-\xfd.sql", 95}, {"ledger-\xfd.xlsx", 95},
                    {"ledger-a.sql", 1}, {"ledger-a.xlsx", 1}, {"ledger-b.sql", 2}, {"ledger-b.xlsx", 2}},
                   2,
                   {"ledger-\xff.sql", "ledger-\xfe.xlsx", "ledger-\xfd.sql", "ledger-\xfd.xlsx", "ledger-a.sql",
                    "ledger-a.xlsx", "ledger-b.sql", "ledger-b.xlsx"}});
  // A time of -1600000000 counts as the epoch, so ledger-b at 1 is still the newer pair.
  cases.push_back({"files from before 1970 count as 1970",
                   {{"ledger-a.sql", -1600000000}, {"ledger-a.xlsx", -1600000000}, {"ledger-b.sql", 1},
                    {"ledger-b.xlsx", 1}},
                   1,
                   {"ledger-b.sql", "ledger-b.xlsx"}});

  for (const auto& c : cases) {
    fs::remove_all(backups);
    fs::create_directories(backups);
    for (const auto& f : c.files) {
      if (f.folder) fs::create_directory(backups / f.name);
      else write_file(backups / f.name, "x");
      set_time(backups / f.name, f.time);
    }
    auto result = prune_backups(backups.string(), c.keep);
    EXPECT_TRUE(result.ok) << c.what << ": " << result.error;
    EXPECT_EQ(names_in(backups), c.left) << c.what;
  }

  // A symbolic link named like a backup is skipped, and its target kept.
  fs::remove_all(backups);
  fs::create_directories(backups);
  write_file(root / "elsewhere.sql", "keep me");
  fs::create_symlink(root / "elsewhere.sql", backups / "ledger-link.sql");
  fs::create_symlink(root / "elsewhere.sql", backups / "ledger-link.xlsx");
  ASSERT_TRUE(prune_backups(backups.string(), 1).ok);
  EXPECT_EQ(names_in(backups).size(), 2u);
  EXPECT_EQ(read_file(root / "elsewhere.sql"), "keep me");

  // A missing folder is an error, given as the OS message with its number in parentheses.
  auto missing = prune_backups((root / "absent").string(), 5);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "No such file or directory (os error 2)");
}

// Names without the "ledger-" prefix and an extension, like ledger.sql and ledger-c, are ignored,
// leaving two groups. Only ledger-a has both files, dated by the later 30, the upper-case XLSX
// counting. keep_newest_stems returns stems newest first, at most the number asked, and all of
// them when fewer exist.
TEST(RetentionGroups, CollectAndKeep) {
  BackupGroups groups;
  add_backup_file(groups, "ledger-a.sql", 10);
  add_backup_file(groups, "ledger-a.XLSX", 30);
  add_backup_file(groups, "ledger-b.xlsx", 99);
  add_backup_file(groups, "ledger.sql", 5);
  add_backup_file(groups, "ledger-c", 5);
  ASSERT_EQ(groups.size(), 2u);
  auto pairs = collect_complete_pairs(groups);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].stem, "ledger-a");
  EXPECT_EQ(pairs[0].latest_modified, 30);
  EXPECT_EQ(keep_newest_stems({{"x", 1}, {"y", 3}, {"z", 2}}, 2), (std::vector<std::string>{"y", "z"}));
  EXPECT_EQ(keep_newest_stems({{"x", 1}}, 5), std::vector<std::string>{"x"});
}

TEST_F(TempHome, AtomicWriteFailures) {
  fs::create_directories(backups);
  // no parent folder
  EXPECT_EQ(write_file_atomically("plain-name", {}).error, "Missing backup directory");

  // a target that is a folder: the rename fails, the temporary file is gone
  fs::create_directory(backups / "ledger-dir.sql");
  auto dir = bundle(kBook, kMarker, "ledger-dir");
  EXPECT_FALSE(dir.ok);
  EXPECT_EQ(dir.text, "failed to persist temporary file: Is a directory (os error 21)");
  EXPECT_TRUE(temp_files(backups).empty());
  EXPECT_FALSE(fs::exists(backups / "ledger-dir.xlsx"));

  // the workbook write fails after the SQL was written: the new .sql is gone
  fs::create_directory(backups / "ledger-half.xlsx");
  auto half = bundle(kBook, kMarker, "ledger-half");
  EXPECT_FALSE(half.ok);
  EXPECT_EQ(half.text, "failed to persist temporary file: Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(backups / "ledger-half.sql"));
  EXPECT_TRUE(temp_files(backups).empty());

  // a folder in the way of the backups folder
  fs::remove_all(documents / "Quillory");
  fs::create_directories(documents);
  // Documents/Quillory is a plain file here, so the backups folder below it cannot be made.
  write_file(documents / "Quillory", "a file");
  auto blocked = bundle(kBook, kMarker, "ledger-x");
  EXPECT_EQ(blocked.text, "Not a directory (os error 20)");
}

// Root ignores permission bits, so as root the folder is made read-only by a bind remount;
// otherwise it loses its owner's write bit, and the comma operator yields true after
// fs::permissions. The error names an OS error and a .tmp path in the backups folder, so the write
// stopped at making its temporary file, and the old pair with the same stem is untouched.
TEST_F(TempHome, ReadOnlyBackupsFolder) {
  fs::create_directories(backups);
  write_file(backups / "ledger-old.sql", "old sql");
  write_file(backups / "ledger-old.xlsx", "old book");
  bool read_only = geteuid() == 0 ? remount_read_only(backups)
                                  : (fs::permissions(backups, fs::perms::owner_read | fs::perms::owner_exec), true);
  if (!read_only) GTEST_SKIP() << "cannot make a read-only folder here";
  auto result = bundle(kBook, kMarker, "ledger-old");
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.text.find(" (os error "), std::string::npos) << result.text;
  EXPECT_NE(result.text.find(" at path \"" + backups.string() + "/.tmp"), std::string::npos) << result.text;
  EXPECT_EQ(read_file(backups / "ledger-old.sql"), "old sql");
  EXPECT_EQ(read_file(backups / "ledger-old.xlsx"), "old book");
}

// The tmpfs holds 256 KiB and the workbook is over 400 KiB, so the dump fits while the workbook
// runs the disk out.
TEST_F(TempHome, FullDisk) {
  if (!mount_tmpfs(backups, "size=256k")) GTEST_SKIP() << "cannot mount a small file system here";
  write_file(backups / "ledger-a.sql", "old sql");
  write_file(backups / "ledger-a.xlsx", "old book");
  std::string big = kBook + std::string(400 * 1024, 'z');
  CommandArgs args("save_backup_bundle",
                   "{\"excelBytes\":" + byte_list(big) + ",\"sql\":" + json_quote(std::string(kMarker) + "new") +
                       ",\"fileStem\":\"ledger-a\"}");
  auto result = save_backup_bundle(args, lookup());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "No space left on device (os error 28)");
  // The old .sql was replaced and then removed with the new half pair; the old workbook stays.
  EXPECT_FALSE(fs::exists(backups / "ledger-a.sql"));
  EXPECT_EQ(read_file(backups / "ledger-a.xlsx"), "old book");
  EXPECT_TRUE(temp_files(backups).empty());
  // The next successful call prunes the half pair.
  ASSERT_TRUE(bundle(kBook, kMarker, "ledger-b").ok);
  EXPECT_EQ(names_in(backups), (std::set<std::string>{"ledger-b.sql", "ledger-b.xlsx"}));
}

// A child rewrites an 8 MiB file with all 'A' or all 'B' bytes in an endless loop until the parent
// kills it. After each kill the file must have its full size and one repeated byte, never a mix or
// a short file.
TEST_F(TempHome, KilledWriterLeavesOldOrNewContent) {
  fs::create_directories(backups);
  const fs::path target = backups / "ledger-k.xlsx";
  const std::size_t size = 8 * 1024 * 1024;
  write_file(target, std::string(size, 'A'));
  for (int round = 0; round < 12; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::vector<std::uint8_t> bytes(size);
      for (int i = 0;; ++i) {
        std::fill(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(i % 2 ? 'A' : 'B'));
        write_file_atomically(target.string(), bytes);
      }
    }
    // Multiplication and % bind before the addition, so the delay is 3000 plus (round * 7919) %
    // 60000 microseconds, spreading the kills from 3 ms to about 63 ms; round 1 waits 10919.
    usleep(static_cast<useconds_t>(3000 + round * 7919 % 60000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::string content = read_file(target);
    ASSERT_EQ(content.size(), size) << "round " << round;
    char first = content[0];
    EXPECT_TRUE(first == 'A' || first == 'B');
    EXPECT_EQ(content.find_first_not_of(first), std::string::npos) << "mixed content in round " << round;
  }
}

// BackupDisk is built from the lookup, and its sync_folder member is swapped for one that always
// fails, so the folder flush after the renames is the one step that goes wrong.
TEST_F(TempHome, AFailedFolderFlushKeepsTheNewPairAndSaysSo) {
  fs::create_directories(backups);
  write_file(backups / "ledger-old.sql", kMarker);
  write_file(backups / "ledger-old.xlsx", kBook);
  set_time(backups / "ledger-old.sql", 0);
  set_time(backups / "ledger-old.xlsx", 0);
  BackupDisk disk(lookup());
  disk.sync_folder = [](const std::string&) {
    return FileResult::failure("failed to persist temporary file: Input/output error (os error 5)");
  };
  CommandArgs args("save_backup_bundle", "{\"excelBytes\":" + byte_list(kBook) + ",\"sql\":" +
                                             json_quote(std::string(kMarker) + "new") +
                                             ",\"fileStem\":\"ledger-new\",\"retention\":1}");
  auto result = save_backup_bundle(args, disk);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "failed to persist temporary file: Input/output error (os error 5)");
  // Both renames happened: the pair stays; pruning did not run.
  EXPECT_EQ(read_file(backups / "ledger-new.sql"), std::string(kMarker) + "new");
  EXPECT_EQ(read_file(backups / "ledger-new.xlsx"), kBook);
  EXPECT_TRUE(fs::exists(backups / "ledger-old.sql"));
  EXPECT_TRUE(temp_files(backups).empty());
}

// A large workbook is decoded while the dump is written: the answers and
// the files are those of the plain order of checks.
TEST_F(TempHome, LargeWorkbooksAnswerAsInTheOrderOfTheChecks) {
  // Six hundred KiB of filler make the workbook large. bad_deep puts 256 before the closing
  // bracket; in bad_front, find(',', 12) lands on the comma after the first filler value, so that
  // value becomes 256 at equal length; not_json puts a bare x at the end, and not_book leads with
  // "ZIP!".
  const std::string big = kBook + std::string(600 * 1024, 'w');
  std::string numbers = byte_list(big);
  std::string bad_deep = numbers.substr(0, numbers.size() - 1) + ",256]";
  std::string bad_front = "[80,75,3,4,256" + numbers.substr(numbers.find(',', 12));
  std::string not_json = numbers.substr(0, numbers.size() - 1) + ",x]";
  std::string not_book = byte_list("ZIP!" + std::string(600 * 1024, 'w'));
  struct Case {
    const char* what;
    std::string excel, rest, error;  // error empty: written
  };
  const std::string stem = ",\"fileStem\":\"ledger-big\"";
  const std::string sql = ",\"sql\":" + json_quote(std::string(kMarker) + "x");
  // The answers follow one order: excelBytes is decoded first, then sql, and the workbook and
  // marker checks run only after both decode. A bad workbook element wins over any sql fault,
  // while a good workbook lets the sql's missing key, lone surrogate or bad marker show.
  const Case cases[] = {
      {"written", numbers, sql + stem, ""},
      {"a bad element deep inside", bad_deep, sql + stem,
       "invalid args `excelBytes` for command `save_backup_bundle`: invalid value: integer `256`, expected u8"},
      {"a bad element at the front", bad_front, sql + stem,
       "invalid args `excelBytes` for command `save_backup_bundle`: invalid value: integer `256`, expected u8"},
      {"not JSON deep inside", not_json, sql + stem,
       "invalid args for command `save_backup_bundle`: the arguments are not valid JSON"},
      {"a bad element and no sql", bad_deep, stem,
       "invalid args `excelBytes` for command `save_backup_bundle`: invalid value: integer `256`, expected u8"},
      {"a good workbook and no sql", numbers, stem,
       "invalid args `sql` for command `save_backup_bundle`: command save_backup_bundle missing required key sql"},
      {"no workbook", not_book, sql + stem, "Invalid Excel workbook"},
      {"a bad element and a bad marker", bad_deep, ",\"sql\":\"x\"" + stem,
       "invalid args `excelBytes` for command `save_backup_bundle`: invalid value: integer `256`, expected u8"},
      {"a good workbook and a bad marker", numbers, ",\"sql\":\"x\"" + stem, "Invalid SQL backup"},
      {"a bad element and a bad dump text", bad_deep, ",\"sql\":\"\\udc00\"" + stem,
       "invalid args `excelBytes` for command `save_backup_bundle`: invalid value: integer `256`, expected u8"},
      {"a good workbook and a bad dump text", numbers, ",\"sql\":\"\\udc00\"" + stem,
       "invalid args `sql` for command `save_backup_bundle`: invalid value: string with the lone surrogate `\\udc00`, "
       "expected a string"},
  };
  for (const auto& c : cases) {
    // Documents is removed each round, so nothing left by an earlier case can pass or fail a later
    // one.
    fs::remove_all(documents);
    CommandArgs args("save_backup_bundle", "{\"excelBytes\":" + c.excel + c.rest + "}", true,
                     kDeferredBundleArgs, kInPlaceBundleArgs);
    auto result = save_backup_bundle(args, lookup());
    EXPECT_EQ(result.ok, c.error.empty()) << c.what;
    EXPECT_EQ(result.ok ? "" : result.text, c.error) << c.what;
    if (c.error.empty()) {
      EXPECT_EQ(read_file(backups / "ledger-big.xlsx"), big) << c.what;
      EXPECT_EQ(read_file(backups / "ledger-big.sql"), std::string(kMarker) + "x") << c.what;
    } else if (fs::exists(backups)) {
      EXPECT_TRUE(names_in(backups).empty()) << c.what;  // nothing, not even a temporary file
    }
  }
}

// A write killed midway leaves its temporary file behind; the next write
// removes it, but never a file another write holds, one touched within the
// last minute, or anything not named as the writes name their files.
TEST_F(TempHome, AWriteRemovesTheTemporaryFilesNoWriteHolds) {
  fs::create_directories(backups);
  // A forked child makes a temporary file, writes 64 KiB and reports over the pipe, then waits to
  // be killed, leaving its file abandoned. The parent closes its write end first, so if the child
  // dies early the read returns 0 and the assertion fails instead of hanging.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TempFile killed;
    const std::vector<std::uint8_t> half(64 * 1024, 'h');
    bool written = TempFile::create(backups.string(), killed).ok && killed.write_and_flush(half).ok;
    if (::write(ready[1], written ? "y" : "n", 1) != 1) _exit(1);
    for (;;) pause();
  }
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);  // the pipe closes if the child dies first
  ::close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(answer, 'y');
  auto left = temp_files(backups);
  ASSERT_EQ(left.size(), 1u);
  const std::string abandoned = left[0];

  TempFile held;  // a write still going on, however old its file looks
  ASSERT_TRUE(TempFile::create(backups.string(), held).ok);
  ASSERT_TRUE(held.write_and_flush(std::vector<std::uint8_t>(16, 'w')).ok);
  const std::string held_name = fs::path(held.path()).filename();

  write_file(outside_target(), "not in the folder");
  // Each name differs in one way from the form ".tmp" and six letters or digits that .tmpOld123
  // has: too short, too long, other characters, no leading dot, a prefix before the dot, or upper
  // case.
  const std::vector<std::string> others = {".tmpabc", ".tmpABCDEFG", ".tmp-ab_cd", "tmpABCDEF", "x.tmpABCDEF",
                                           ".TMPabcdef"};
  for (const auto& name : others) write_file(backups / name, "other");
  fs::create_directory(backups / ".tmpDirDir");
  fs::create_symlink(outside_target(), backups / ".tmpLink01");
  // Every entry is aged to time 0 before .tmpYoung1 is written, so it alone carries the current
  // time.
  for (const auto& name : names_in(backups)) set_time(backups / name, 0);
  write_file(backups / ".tmpYoung1", "just made");  // unlocked, but touched now

  auto result = bundle(kBook, kMarker, "ledger-a");
  ASSERT_TRUE(result.ok) << result.text;
  // The abandoned file is gone; the held file, the folder, the link, the young file and every odd
  // name stay.
  std::set<std::string> expected = {"ledger-a.sql", "ledger-a.xlsx", held_name, ".tmpDirDir", ".tmpLink01", ".tmpYoung1"};
  expected.insert(others.begin(), others.end());
  EXPECT_EQ(names_in(backups), expected);
  EXPECT_FALSE(fs::exists(backups / abandoned));
  EXPECT_EQ(read_file(outside_target()), "not in the folder");
  // The held write goes on to its end.
  ASSERT_TRUE(held.persist((backups / "ledger-b.sql").string()).ok);
  EXPECT_EQ(read_file(backups / "ledger-b.sql"), std::string(16, 'w'));

  // The single workbook's folder is swept the same way.
  fs::create_directories(documents / "Quillory");
  write_file(documents / "Quillory" / ".tmpOld123", "left behind");
  set_time(documents / "Quillory" / ".tmpOld123", 0);
  CommandArgs args("save_excel_backup", "{\"bytes\":" + byte_list(kBook) + "}");
  ASSERT_TRUE(save_excel_backup(args, lookup()).ok);
  EXPECT_FALSE(fs::exists(documents / "Quillory" / ".tmpOld123"));
}
