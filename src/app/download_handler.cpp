/*
 * Places the page's downloads in the downloads folder in two steps. handler.destination picks a
 * partial path inside the folder, making the folder if missing, or an empty path when it cannot.
 * handler.finished passes the outcome to settle_download, which moves the partial file into place
 * under a safe name and builds the report. The report goes to every listener of the download
 * event, with no target. Every failure deletes the partial file, and the shared BuiltinState is
 * captured so its event bus stays reachable.
 */
#include "download_handler.h"

#include <unistd.h>

#include "downloads.h"
#include "user_dirs.h"

namespace quillory {

namespace {

// Text after the last '/', or the whole path when there is none: "a/b.xlsx" gives "b.xlsx".
std::string base_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The downloads folder, made if missing; none with the reason.
std::optional<std::string> ready_folder(std::string& error) {
  auto folder = downloads_folder();
  if (!folder) {
    error = "unknown path";
    return std::nullopt;
  }
  if (auto made = create_folder_tree(*folder); !made.ok) {
    error = made.error;
    return std::nullopt;
  }
  return folder;
}

}  // namespace

nlohmann::json settle_download(const qhost::DownloadOutcome& outcome) {
  nlohmann::json report = {{"url", outcome.url}, {"ok", false}};
  // Each failure removes the partial file so nothing half-written stays behind, and answers the
  // report with ok still false.
  auto fail = [&](std::string error) {
    if (!outcome.partial_path.empty()) ::unlink(outcome.partial_path.c_str());
    report["error"] = std::move(error);
    return report;
  };
  std::string error;
  auto folder = ready_folder(error);
  if (!folder) return fail(error);
  // An empty partial path is what destination returns when the folder was not ready.
  if (outcome.partial_path.empty()) return fail("the download had nowhere to go");
  if (!outcome.ok) return fail(outcome.error.empty() ? "the download failed" : outcome.error);
  std::string final_path;
  auto placed = move_into_place(outcome.partial_path, *folder, safe_file_name(outcome.suggested_name), final_path);
  if (!placed.ok) return fail(placed.error);
  report["ok"] = true;
  report["path"] = lossy_path_text(final_path);
  report["folder"] = lossy_path_text(*folder);
  report["folderName"] = folder_display_name(*folder, home_folder().value_or(""));  // as the user knows it
  report["fileName"] = lossy_path_text(base_name(final_path));
  return report;
}

qhost::DownloadHandler download_handler(std::shared_ptr<BuiltinState> state) {
  qhost::DownloadHandler handler;
  handler.destination = [](const std::string& suggested) -> std::string {
    std::string error;
    auto folder = ready_folder(error);
    // An empty string here means the download has no place; settle_download later reports that.
    return folder ? partial_download_path(*folder, safe_file_name(suggested)) : "";
  };
  handler.finished = [state](const qhost::DownloadOutcome& outcome, qhost::HostServices* services) {
    deliver_event(state->events, services, qhost::kDownloadEvent, std::nullopt, settle_download(outcome));
  };
  return handler;
}

}  // namespace quillory
