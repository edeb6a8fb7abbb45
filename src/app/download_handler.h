#pragma once
// The page's downloads: written beside their place in the downloads folder,
// moved there under a name that replaces nothing once complete, and reported
// to the page's listeners of the download event.
#include <memory>

#include "builtin_state.h"
#include "host.h"

namespace quillory {

// state outlives every download (the run step keeps it for the process).
qhost::DownloadHandler download_handler(std::shared_ptr<BuiltinState> state);

// The event's payload for one outcome: {url, ok, path, folder, folderName,
// fileName} or {url, ok: false, error}. Moves the file into place.
nlohmann::json settle_download(const qhost::DownloadOutcome& outcome);

}  // namespace quillory
