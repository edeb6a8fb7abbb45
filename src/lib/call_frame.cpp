/*
 * Unpacks a framed call body: a JSON description line, then the arguments object, then each listed
 * section's data back to back. unframe_call first checks that the sizes add up exactly to the
 * body. It then builds one JSON text by splicing each json section into the arguments object under
 * its key. Bytes sections are kept apart under their keys, and gzip sections go through
 * gunzip_onto on the way. Any failure yields the reason, prefixed "invalid call frame: ", instead
 * of an UnframedCall.
 */
#include "call_frame.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "json_args.h"

namespace quillory {

namespace {

using json = nlohmann::json;

// The description's newline may lie at most this many bytes into the body.
constexpr std::size_t kDescriptionLimit = 64 * 1024;
// A gzip member's own length field counts modulo 4 GiB: it sizes the first
// buffer, no more.
constexpr std::size_t kFirstBufferLimit = std::size_t{1} << 30;

std::string refused(const std::string& why) { return "invalid call frame: " + why; }

// size is the section's length as it lies in the body, packed or not; bytes is set for kind
// "bytes", gzip for encoding "gzip".
struct Section {
  std::string key;
  bool bytes = false;
  bool gzip = false;
  std::size_t size = 0;
};

// Only unsigned JSON integers pass, and none above a quarter of size_t's maximum.
bool unsigned_size(const json& value, std::size_t& out) {
  if (!value.is_number_unsigned()) return false;
  auto n = value.get<std::uint64_t>();
  if (n > std::numeric_limits<std::size_t>::max() / 4) return false;
  out = static_cast<std::size_t>(n);
  return true;
}

// Appends the gzip member `in` unpacked; the member must fill `in` exactly.
bool gunzip_onto(std::string_view in, std::string& out, std::string& why) {
  // Anything shorter cannot hold gzip's 10-byte header and 8-byte trailer.
  if (in.size() < 18) {
    why = "a gzip section is too short";
    return false;
  }
  const auto* tail = reinterpret_cast<const unsigned char*>(in.data() + in.size() - 4);
  // The trailer's last four bytes give the unpacked length, little-endian, modulo 2^32.
  std::size_t hint = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (std::size_t{tail[3]} << 24);
  z_stream z{};
  // Window bits of 15 + 16 make zlib expect and check the gzip wrapper.
  if (inflateInit2(&z, 15 + 16) != Z_OK) {
    why = "cannot unpack a gzip section";
    return false;
  }
  std::size_t at = out.size();
  // (deflate packs at most about 1032 to 1: a larger claim is not believed)
  out.resize(at + std::max<std::size_t>(std::min({hint, kFirstBufferLimit, in.size() * 1032}), 1));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  int rc = Z_OK;
  std::size_t left = in.size();
  while (rc == Z_OK) {
    // Once the buffer is full it grows by half its size or 1 MiB, whichever is more.
    if (at == out.size()) out.resize(out.size() + std::max<std::size_t>(out.size() / 2, 1 << 20));
    // zlib's counters are uInt, so a round offers at most that much room and input, and progress
    // is measured by what is left of each.
    const auto room = static_cast<uInt>(std::min<std::size_t>(out.size() - at, std::numeric_limits<uInt>::max()));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    z.avail_out = room;
    const auto given = static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
    z.avail_in = given;
    rc = inflate(&z, Z_NO_FLUSH);
    left -= given - z.avail_in;
    at += room - z.avail_out;
    // A buffer error with room still free means the input ran out before the stream ended. With no
    // room, the buffer was only full, and the loop grows it.
    if (rc == Z_BUF_ERROR && z.avail_out != 0) break;  // the input ended first
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  inflateEnd(&z);
  // Drops the unused room, including on failure, so out ends just after the unpacked bytes.
  out.resize(at);
  if (rc != Z_STREAM_END) {
    why = "a gzip section is damaged or cut off";
    return false;
  }
  // Bytes left after the stream's end mean a second member or trailing data.
  if (left != 0) {
    why = "a gzip section holds more than one member";
    return false;
  }
  return true;
}

// Parsing does not throw: bad JSON comes back discarded. A missing "sections" counts as none,
// "kind" is required, and "encoding" defaults to identity.
bool read_description(std::string_view line, std::size_t& args, std::vector<Section>& sections, std::string& why) {
  json d = json::parse(line, nullptr, false);
  if (d.is_discarded() || !d.is_object()) {
    why = "the description is not a JSON object";
    return false;
  }
  if (!d.contains("args") || !unsigned_size(d["args"], args)) {
    why = "the description gives no size of the arguments";
    return false;
  }
  const json none = json::array();
  const json& list = d.contains("sections") ? d["sections"] : none;
  if (!list.is_array()) {
    why = "the sections are not a list";
    return false;
  }
  for (const json& s : list) {
    Section section;
    if (!s.is_object() || !s.contains("key") || !s["key"].is_string() || !s.contains("size") ||
        !unsigned_size(s["size"], section.size)) {
      why = "a section has no key or size";
      return false;
    }
    section.key = s["key"].get<std::string>();
    const std::string kind = s.contains("kind") && s["kind"].is_string() ? s["kind"].get<std::string>() : "";
    const std::string encoding =
        s.contains("encoding") && s["encoding"].is_string() ? s["encoding"].get<std::string>() : "identity";
    if (kind != "bytes" && kind != "json") {
      why = "section " + json_quote(section.key) + " is neither bytes nor json";
      return false;
    }
    if (encoding != "identity" && encoding != "gzip") {
      why = "section " + json_quote(section.key) + " has an unknown encoding";
      return false;
    }
    section.bytes = kind == "bytes";
    section.gzip = encoding == "gzip";
    sections.push_back(std::move(section));
  }
  return true;
}

}  // namespace

std::variant<UnframedCall, std::string> unframe_call(std::string body) {
  const auto line_end = body.find('\n');
  // Covers both a body with no newline and a description line too long.
  if (line_end == std::string::npos || line_end > kDescriptionLimit) return refused("no description line");
  std::size_t args_size = 0;
  std::vector<Section> sections;
  std::string why;
  if (!read_description(std::string_view(body).substr(0, line_end), args_size, sections, why)) return refused(why);

  // Each size is checked against the body before it is added, and the total must equal the body
  // length. A 100-byte body with its newline at 20 and 30 bytes of arguments leaves exactly 49
  // bytes for the sections.
  if (args_size > body.size()) return refused("the sizes do not add up to the body");
  std::size_t total = line_end + 1 + args_size;
  for (const Section& s : sections) {
    if (s.size > body.size()) return refused("the sizes do not add up to the body");
    total += s.size;
  }
  if (total != body.size()) return refused("the sizes do not add up to the body");

  const std::string_view all(body);
  std::string_view args = all.substr(line_end + 1, args_size);
  while (!args.empty() && std::strchr(" \t\r\n", args.back())) args.remove_suffix(1);
  if (args.empty() || args.back() != '}') return refused("the arguments are not a JSON object");
  args.remove_suffix(1);
  // Whether the object has members already: a spliced value then needs a comma.
  std::string_view inside = args.substr(args.find('{') == std::string_view::npos ? args.size() : args.find('{') + 1);
  bool members = inside.find_first_not_of(" \t\r\n") != std::string_view::npos;

  UnframedCall out;
  // Room for the arguments and the closing brace, plus, for each json section, its key, quotes,
  // colon and comma. Unpacked gzip sizes are unknown here, so those add no data size.
  std::size_t json_room = args.size() + 1;
  for (const Section& s : sections)
    if (!s.bytes) json_room += s.key.size() + 8 + (s.gzip ? 0 : s.size);
  out.json.reserve(json_room);
  out.json.append(args);
  // Section data starts right after the arguments.
  std::size_t at = line_end + 1 + args_size;
  for (const Section& s : sections) {
    std::string_view data = all.substr(at, s.size);
    at += s.size;
    if (s.bytes) {
      std::string bytes;
      if (s.gzip) {
        if (!gunzip_onto(data, bytes, why)) return refused(why);
      } else {
        bytes.assign(data);
      }
      // Bytes sections stay out of the JSON text, as key and data pairs.
      out.bytes.emplace_back(s.key, std::move(bytes));
      continue;
    }
    if (members) out.json += ',';
    members = true;
    out.json += json_quote(s.key);
    out.json += ':';
    if (s.gzip) {
      // The member is unpacked straight onto the end of the JSON text, which is not checked here.
      if (!gunzip_onto(data, out.json, why)) return refused(why);
    } else {
      out.json.append(data);
    }
  }
  // Closes the object opened by the arguments.
  out.json += '}';
  return out;
}

}  // namespace quillory
