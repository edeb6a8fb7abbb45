#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "host.h"

namespace qhost {

// Decodes an image file's bytes (any format GdkPixbuf reads) into RGBA.
bool decode_picture(std::span<const std::uint8_t> bytes, Picture& out, std::string& error);

}  // namespace qhost
