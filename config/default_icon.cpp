// The 32 x 32 window icon, drawn at compile time so that it lives in the
// program's read-only data and is referenced in place.
#include "app_context.h"
#include "icon_art.h"

namespace quillory {

namespace {

constexpr auto kIcon = [] {
  std::array<std::uint8_t, 32 * 32 * 4> out{};
  icon_art::draw(32, out);
  return out;
}();

}  // namespace

std::span<const std::uint8_t> default_icon_rgba() { return kIcon; }

}  // namespace quillory
