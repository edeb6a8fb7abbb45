/*
 * Finds a brotli-compressed build file by exact path and unpacks it. The constructor sorts the
 * entries by path once, so lookup can binary-search them. Each lookup streams the data through a
 * 64 KiB stack buffer into a new string.
 */
#include "assets.h"

#include <algorithm>
#include <brotli/decode.h>

namespace quillory {

// lookup's lower_bound depends on this order; with equal paths it finds the first.
AssetTable::AssetTable(std::vector<AssetEntry> entries) : entries_(std::move(entries)) {
  std::sort(entries_.begin(), entries_.end(),
            [](const AssetEntry& a, const AssetEntry& b) { return a.path < b.path; });
}

std::optional<std::string> AssetTable::lookup(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == entries_.end() || it->path != path) return std::nullopt;

  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = it->brotli.data();
  std::size_t avail_in = it->brotli.size();
  // Starting at NEEDS_MORE_OUTPUT enters the loop; it repeats only while the decoder fills the
  // buffer, appending whatever part was written.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[1 << 16];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Truncated input ends in NEEDS_MORE_INPUT: that is not a file either.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace quillory
