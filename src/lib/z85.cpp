/*
 * Encodes bytes in Z85, turning each 4-byte group into 5 characters of `kAlphabet`.
 * `draw_invoke_key` fills 16 bytes from `getrandom` and encodes them into a 20-character key.
 */
#include "z85.h"

#include <array>
#include <stdexcept>
#include <sys/random.h>

namespace quillory {

namespace {
constexpr char kAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(std::span<const std::uint8_t> data) {
  // Only whole 4-byte groups are accepted; any other length throws.
  if (data.size() % 4 != 0) throw std::invalid_argument("z85 input length must be a multiple of 4");
  std::string out;
  out.reserve(data.size() / 4 * 5);
  for (std::size_t i = 0; i < data.size(); i += 4) {
    // Each group is read big-endian. Since 85⁵ = 4437053125 exceeds 2³², five base-85 digits
    // always suffice.
    std::uint32_t value = (std::uint32_t{data[i]} << 24) | (std::uint32_t{data[i + 1]} << 16) |
                          (std::uint32_t{data[i + 2]} << 8) | std::uint32_t{data[i + 3]};
    char block[5];
    // Digits are filled from the right, so the most significant digit comes first.
    for (int j = 4; j >= 0; --j) {
      block[j] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(block, 5);
  }
  return out;
}

std::string draw_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // `getrandom` may return fewer bytes than asked, so the loop continues from `got`. Any
    // negative return throws.
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) throw std::runtime_error("system random source failed");
    got += static_cast<std::size_t>(n);
  }
  return z85_encode(bytes);
}

}  // namespace quillory
