#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillory {

struct AssetEntry {
  std::string_view path;                 // table key, with its leading "/"
  std::span<const std::uint8_t> brotli;  // the compressed file
};

// Read-only table of the web build, keyed by exact path. Each lookup
// decompresses its own copy; nothing is cached.
class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::vector<AssetEntry> entries);

  // The decompressed file, or nothing when the path is absent or its bytes
  // are not valid brotli data.
  std::optional<std::string> lookup(std::string_view path) const;
  const std::vector<AssetEntry>& entries() const { return entries_; }

 private:
  std::vector<AssetEntry> entries_;  // sorted by path
};

// The table compiled into the program (generated at build time).
AssetTable embedded_assets();

}  // namespace quillory
