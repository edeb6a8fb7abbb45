#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillory {

// How a JSON string literal fails to decode (decode_json_string).
enum class StringFault { none, not_a_string, lone_surrogate, not_utf8 };

// The argument object of one command call, decoded key by key in the order
// of the command's parameters. Byte arrays and long texts take a fast path:
// they are the hot path of a backup call (megabytes of JSON numbers).
class CommandArgs {
 public:
  // A body that is JSON but not an object counts as an object without keys.
  // Flat arrays of the deferred keys are only located, to be decoded when
  // asked for (see pending_bytes). Strings of the in-place keys are decoded
  // into the body as it is read, for text_in_place; no other reader may
  // ask for them.
  // `attached`: byte arrays that came beside the JSON (a framed call, see
  // call_frame.h), by key; they stand for the keys' values, whatever the
  // JSON holds for them.
  CommandArgs(std::string command, std::string body, bool json_payload = true,
              std::span<const std::string_view> deferred = {}, std::span<const std::string_view> in_place = {},
              std::vector<std::pair<std::string, std::string>> attached = {});
  CommandArgs(const CommandArgs&) = delete;  // fields_ point into body_
  CommandArgs& operator=(const CommandArgs&) = delete;

  // False when the body is not JSON at all; error() tells why.
  bool ok() const { return error_.empty(); }
  // "invalid args `<key>` for command `<name>`: <reason>", or the JSON fault.
  const std::string& error() const { return error_; }

  // Each returns false and sets error() on failure; once failed, stays failed.
  bool text(std::string_view key, std::string& out);
  // Like text(), decoded into the body's own storage: no copy of a long text.
  // The view lives as long as this object; the key's JSON is spent.
  bool text_in_place(std::string_view key, std::string_view& out);
  bool bytes(std::string_view key, std::vector<std::uint8_t>& out);
  bool optional_count(std::string_view key, std::optional<std::uint64_t>& out);
  bool count(std::string_view key, std::uint64_t& out);
  bool optional_text(std::string_view key, std::optional<std::string>& out);
  bool number(std::string_view key, double& out);

  // The raw JSON of a key (last occurrence wins), if present.
  std::optional<std::string_view> raw(std::string_view key) const;

  // The raw text of a deferred array not decoded yet: "[...]" with no
  // brackets, braces or quotes inside, not checked beyond that. It points
  // into the body, so another thread may decode it (fast_byte_array) while
  // this object is used; bytes() still gives the general decoder's reason.
  std::optional<std::string_view> pending_bytes(std::string_view key) const;
  // The same text, writable, for decode_byte_array_in_place.
  std::optional<std::span<char>> pending_bytes_storage(std::string_view key);

  // The bytes of a key's array that came beside the JSON, if it did.
  std::optional<std::span<const std::uint8_t>> attached(std::string_view key) const;

  // The failure text bytes() would give for key, or empty when it decodes
  // (into out); unlike bytes(), whatever failed before does not matter.
  std::string bytes_failure(std::string_view key, std::vector<std::uint8_t>& out);

  // Fails the key with a reason of the caller's; answers false.
  bool invalid(std::string_view key, std::string reason) { return fail(key, std::move(reason)); }

 private:
  bool fail(std::string_view key, std::string reason);
  bool string_value(std::string_view key, const std::function<StringFault(std::string_view, std::string*)>& decode);
  bool missing(std::string_view key);
  bool payload_ok(std::string_view key);
  std::string invalid_text(std::string_view key, std::string_view reason) const;
  std::string not_json_text() const;
  std::string missing_text(std::string_view key) const;
  std::string bytes_payload_text(std::string_view key) const;

  std::string command_;
  std::string body_;
  bool json_payload_;
  bool json_valid_ = true;
  std::vector<std::pair<std::string, std::string_view>> fields_;
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> byte_arrays_;  // by field index
  std::vector<std::size_t> pending_;  // field indexes of deferred arrays
  std::vector<std::pair<std::string, std::string>> attached_;
  struct InPlaceText {
    StringFault fault = StringFault::none;
    std::string why;
    const char* at = nullptr;
    std::size_t length = 0;
  };
  std::vector<std::pair<std::size_t, InPlaceText>> texts_;  // by field index
  std::string error_;
};

// serde-style description of a JSON value: "integer `-1`", "floating point
// `2.5`", "boolean `true`", "string \"x\"", "sequence", "map", "null".
std::string describe_json(std::string_view raw);

// Skips one JSON value starting at pos (after white space); false if invalid.
bool skip_json_value(std::string_view text, std::size_t& pos);

// Quick decoder of a byte array; false when the input needs the general decoder.
bool fast_byte_array(std::string_view raw, std::vector<std::uint8_t>& out);

// The same, into the array's own text: the bytes overwrite its front and
// their count is answered. None when the input needs the general decoder;
// the text is then as it was. A large array is decoded on several threads.
std::optional<std::size_t> decode_byte_array_in_place(std::span<char> raw);

// Decodes a JSON string literal (raw, quotes included) into UTF-8 text. A
// fault other than not_a_string sets why to a description of the value.
StringFault decode_json_string(std::string_view raw, std::string& out, std::string* why = nullptr);
// The same into out, which has room for raw.size() - 2 bytes and may be
// raw.data() + 1: the text written never overtakes the text read.
StringFault decode_json_string_to(std::string_view raw, char* out, std::size_t& length, std::string* why = nullptr);

// A JSON string literal of text; ill-formed UTF-8 is replaced first.
std::string json_quote(std::string_view text);

}  // namespace quillory
