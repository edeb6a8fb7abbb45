#pragma once
// Where downloads go: the name a file may take in the downloads folder, and
// the move that puts a finished download there without replacing anything.
#include <string>
#include <string_view>

#include "backup_files.h"

namespace quillory {

// The suggested name reduced to one file name: no folders, no control
// characters, at most 255 bytes; "download" when nothing is left.
std::string safe_file_name(std::string_view suggested);

// The n-th name to try: the name itself for 0, else "stem (n).ext".
std::string numbered_name(std::string_view name, unsigned n);

// How the notice names the folder: its path below the home folder ("下载"
// for ~/下载), else the whole path.
std::string folder_display_name(std::string_view folder, std::string_view home);

// A hidden name beside the final one, for the bytes while they arrive.
std::string partial_download_path(const std::string& folder, std::string_view name);

// Moves a complete file into folder under name, or the first numbered name
// that is free there; never replaces a file. final_path is where it went.
FileResult move_into_place(const std::string& from, const std::string& folder, std::string_view name,
                           std::string& final_path);

}  // namespace quillory
