/*
 * Tests the download handler in two stages. First, destination picks a file inside the downloads
 * folder before any bytes arrive. Then settle_download turns a finished or failed outcome into the
 * JSON report the page receives. The helper arrived fakes the transfer by writing text at the
 * chosen partial path, so both stages run without a network. Each test runs under a fresh HomeAt
 * home, so the folder lookup reads only files the test itself writes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "download_handler.h"
#include "home_at.h"

namespace fs = std::filesystem;
using namespace quillory;

namespace {

// A download whose bytes arrived at the handler's chosen place.
qhost::DownloadOutcome arrived(const qhost::DownloadHandler& handler, const std::string& name, const std::string& text) {
  // The true field marks success and the empty last field is the error text; calling destination
  // here is what makes the folder before any text is written.
  qhost::DownloadOutcome outcome{"blob:quillory://localhost/1", name, handler.destination(name), true, ""};
  std::ofstream(outcome.partial_path) << text;
  return outcome;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(Downloads, FinishedDownloadsLandInTheDownloadsFolderUnderFreeNames) {
  HomeAt home;
  fs::create_directories(home.root / ".config");
  // The user-dirs file sends downloads to $HOME/下载 instead of the default, so $HOME must expand to
  // the test home for the folder below to match.
  std::ofstream(home.root / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n";
  auto handler = download_handler(std::make_shared<BuiltinState>());
  const fs::path folder = home.root / "下载";

  auto first = arrived(handler, "ledger-export-all.xlsx", "one");
  EXPECT_EQ(fs::path(first.partial_path).parent_path(), folder);  // made when the download starts
  EXPECT_EQ(names_in(folder).size(), 1u);
  auto report = settle_download(first);
  EXPECT_EQ(report, (nlohmann::json{{"url", first.url},
                                    {"ok", true},
                                    {"path", (folder / "ledger-export-all.xlsx").string()},
                                    {"folder", folder.string()},
                                    {"folderName", "下载"},
                                    {"fileName", "ledger-export-all.xlsx"}}));
  // A second file with a taken name gets the first free numbered name, here ledger-export-all
  // (1).xlsx, and the earlier file stays as it was.
  EXPECT_EQ(settle_download(arrived(handler, "ledger-export-all.xlsx", "two"))["fileName"], "ledger-export-all (1).xlsx");
  // A name from the page never leaves the folder.
  EXPECT_EQ(settle_download(arrived(handler, "../x.sql", "three"))["fileName"], "x.sql");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"ledger-export-all (1).xlsx", "ledger-export-all.xlsx", "x.sql"}));
}

TEST(Downloads, AFailedDownloadLeavesNothingAndSaysWhy) {
  HomeAt home;
  auto handler = download_handler(std::make_shared<BuiltinState>());
  auto failed = arrived(handler, "a.sql", "half");
  failed.ok = false;
  failed.error = "Download was cancelled by the user";
  EXPECT_EQ(settle_download(failed), (nlohmann::json{{"url", failed.url}, {"ok", false}, {"error", failed.error}}));
  // The Downloads folder exists here, made by destination, but the half-written file has been
  // removed.
  EXPECT_TRUE(names_in(home.root / "Downloads").empty());

  // A downloads folder that cannot be made refuses the download up front.
  fs::remove_all(home.root / "Downloads");
  std::ofstream(home.root / "Downloads") << "a file in the way";
  // With a plain file where Downloads should be, destination answers an empty path, and the
  // report's error carries the filesystem's reason.
  EXPECT_EQ(handler.destination("a.sql"), "");
  qhost::DownloadOutcome refused{"blob:x", "a.sql", "", false, "cancelled"};
  auto report = settle_download(refused);
  EXPECT_EQ(report["ok"], false);
  EXPECT_NE(report["error"].get<std::string>().find("Not a directory"), std::string::npos) << report.dump();
}
