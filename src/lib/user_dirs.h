#pragma once
// The user's folders as the XDG base-directory and user-dirs rules name them.
#include <optional>
#include <string>
#include <string_view>

namespace quillory {

// $HOME, else the password database's home; none without either.
std::optional<std::string> home_folder();

// A base directory: the variable ("XDG_DATA_HOME") when it holds an absolute
// path, else home + fallback (".local/share").
std::optional<std::string> base_dir(const char* variable, std::string_view fallback);

// A user folder of user-dirs.dirs ("DOCUMENTS" for XDG_DOCUMENTS_DIR, under
// $XDG_CONFIG_HOME or ~/.config); none when the file does not name it or
// names the home folder itself (xdg-user-dirs' way of switching it off).
std::optional<std::string> user_dir(std::string_view name);

// The documents folder: its user-dirs entry, else ~/Documents.
std::optional<std::string> documents_folder();

// The downloads folder: its user-dirs entry, else ~/Downloads.
std::optional<std::string> downloads_folder();

}  // namespace quillory
