// The image group: pictures from RGBA or from an image file's bytes, kept as
// resources the page names by id.
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "function_groups.h"

namespace quillory {

namespace {

// The largest image file from_path reads: 64 MiB.
constexpr std::uintmax_t kMaxImageFile = 64 * 1024 * 1024;

std::string not_found(std::uint32_t rid) { return "resource id " + std::to_string(rid) + " is not an image"; }

// The answer is the new resource's id.
void answer_new(BuiltinCall& c, qhost::Picture picture) {
  c.reply.value(c.state.resources.add(std::move(picture)));
}

void decode(BuiltinCall& c, std::span<const std::uint8_t> bytes) {
  // Decoding is the host's job; with no services there is no decoder.
  if (!c.env.services) return c.reply.error("images cannot be decoded here");
  qhost::Picture picture;
  std::string error;
  if (!c.env.services->decode_picture(bytes, picture, error)) return c.reply.error("invalid image: " + error);
  answer_new(c, std::move(picture));
}

void new_image(BuiltinCall& c) {
  std::vector<std::uint8_t> rgba;
  std::uint64_t width = 0, height = 0;
  if (!c.args.bytes("rgba", rgba) || !c.args.count("width", width) || !c.args.count("height", height)) return c.fail();
  // The 65535 cap keeps the int casts in range. For example, 2x3 needs 24 bytes, so 20 bytes fails
  // with "expected 24".
  if (width == 0 || height == 0 || width > 65535 || height > 65535 || rgba.size() != width * height * 4)
    return c.reply.error("invalid image: " + std::to_string(rgba.size()) + " bytes of RGBA for " +
                         std::to_string(width) + "x" + std::to_string(height) + " pixels, expected " +
                         std::to_string(width * height * 4));
  answer_new(c, {std::move(rgba), static_cast<int>(width), static_cast<int>(height)});
}

void from_bytes(BuiltinCall& c) {
  std::vector<std::uint8_t> bytes;
  if (!c.args.bytes("bytes", bytes)) return c.fail();
  decode(c, bytes);
}

// Reads a local file: only the program's own pages may.
void from_path(BuiltinCall& c) {
  std::string path;
  if (!c.args.text("path", path)) return c.fail();
  // Only calls from the program's own page origin may name a local file.
  if (!is_local_origin(c.call.origin, qhost::kPageOrigin))
    return c.reply.error("only the program's own pages may read image files");
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  // When the size cannot be read, file_size answers the largest uintmax_t value, which also fails
  // the cap.
  if (!in || std::filesystem::file_size(path, ec) > kMaxImageFile)
    return c.reply.error("cannot read the image file " + json_quote(path));
  // The whole file is read into memory, at most the cap.
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  decode(c, bytes);
}

// Shared lookup for rgba and size: the rid must name a Picture, or the answer is "resource id N is
// not an image".
template <void (*F)(BuiltinCall&, const qhost::Picture&)>
void on_image(BuiltinCall& c) {
  std::uint32_t rid = 0;
  if (!c.rid(rid)) return c.fail();
  const qhost::Picture* picture = c.state.resources.find_as<qhost::Picture>(rid);
  if (!picture) return c.reply.error(not_found(rid));
  F(c, *picture);
}

// The RGBA bytes are answered as a JSON array of numbers.
void rgba(BuiltinCall& c, const qhost::Picture& p) { c.reply.value(p.rgba); }

void size(BuiltinCall& c, const qhost::Picture& p) { c.reply.value({{"width", p.width}, {"height", p.height}}); }

constexpr std::array<BuiltinCommand, 5> kCommands = {{
    {"from_bytes", from_bytes},
    {"from_path", from_path},
    {"new", new_image},
    {"rgba", on_image<rgba>},
    {"size", on_image<size>},
}};

}  // namespace

std::span<const BuiltinCommand> image_commands() { return kCommands; }

}  // namespace quillory
