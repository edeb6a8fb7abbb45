#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace quillory {

// Z85 text of data whose length is a multiple of 4 (5 characters per 4 bytes).
std::string z85_encode(std::span<const std::uint8_t> data);

// A fresh 16-byte key from the system's random source, as 20 Z85 characters.
std::string draw_invoke_key();

}  // namespace quillory
