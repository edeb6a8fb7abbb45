#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillory {

// The argument object of one command call, decoded key by key in the order
// of the command's parameters. Byte arrays and long texts take a fast path:
// they are the hot path of a backup call (megabytes of JSON numbers).
class CommandArgs {
 public:
  // A body that is JSON but not an object counts as an object without keys.
  CommandArgs(std::string command, std::string body, bool json_payload = true);
  CommandArgs(const CommandArgs&) = delete;  // fields_ point into body_
  CommandArgs& operator=(const CommandArgs&) = delete;

  // False when the body is not JSON at all; error() tells why.
  bool ok() const { return error_.empty(); }
  // "invalid args `<key>` for command `<name>`: <reason>", or the JSON fault.
  const std::string& error() const { return error_; }

  // Each returns false and sets error() on failure; once failed, stays failed.
  bool text(std::string_view key, std::string& out);
  bool bytes(std::string_view key, std::vector<std::uint8_t>& out);
  bool optional_count(std::string_view key, std::optional<std::uint64_t>& out);
  bool optional_text(std::string_view key, std::optional<std::string>& out);
  bool number(std::string_view key, double& out);

  // The raw JSON of a key (last occurrence wins), if present.
  std::optional<std::string_view> raw(std::string_view key) const;

 private:
  bool fail(std::string_view key, std::string reason);
  bool missing(std::string_view key);
  bool payload_ok(std::string_view key);

  std::string command_;
  std::string body_;
  bool json_payload_;
  std::vector<std::pair<std::string, std::string_view>> fields_;
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> byte_arrays_;  // by field index
  std::string error_;
};

// serde-style description of a JSON value: "integer `-1`", "floating point
// `2.5`", "boolean `true`", "string \"x\"", "sequence", "map", "null".
std::string describe_json(std::string_view raw);

// Skips one JSON value starting at pos (after white space); false if invalid.
bool skip_json_value(std::string_view text, std::size_t& pos);

// Quick decoders; return false when the input needs the general decoder.
bool fast_byte_array(std::string_view raw, std::vector<std::uint8_t>& out);
bool fast_json_string(std::string_view raw, std::string& out);

// A JSON string literal of text; ill-formed UTF-8 is replaced first.
std::string json_quote(std::string_view text);

}  // namespace quillory
