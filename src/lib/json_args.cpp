#include "json_args.h"

#include <charconv>
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <nlohmann/json.hpp>

#include "utf8.h"

namespace quillory {

namespace {

using json = nlohmann::json;

constexpr std::size_t kMaxDepth = 512;

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool is_digit(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0') <= 9; }
inline bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void skip_ws(std::string_view t, std::size_t& p) {
  while (p < t.size() && is_ws(t[p])) ++p;
}

// Skips the characters of a string literal that stand for themselves (not
// a quote, a backslash or a control character; with kAsciiOnly, nor a byte
// of a multi-byte character) eight at a time: a dump is megabytes of them.
template <bool kAsciiOnly>
std::size_t skip_plain(const unsigned char* data, std::size_t p, std::size_t size) {
  constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  for (; size - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, data + p, 8);
    std::uint64_t special = has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w & highs);
    if (kAsciiOnly) special |= w & highs;
    if (special) break;
  }
  while (p < size && data[p] >= 0x20 && data[p] != '"' && data[p] != '\\' && (!kAsciiOnly || data[p] < 0x80)) ++p;
  return p;
}

// Skips the rest of a string literal from p, inside it, past its closing quote.
bool skip_string_rest(std::string_view t, std::size_t& p) {
  const auto* data = reinterpret_cast<const unsigned char*>(t.data());
  while (p < t.size()) {
    p = skip_plain<false>(data, p, t.size());
    if (p >= t.size()) return false;
    unsigned char c = data[p];
    if (c == '"') {
      ++p;
      return true;
    }
    if (c < 0x20 || p + 1 >= t.size()) return false;
    char e = t[p + 1];
    if (e == 'u') {
      if (p + 6 > t.size()) return false;
      for (std::size_t i = 2; i < 6; ++i)
        if (!is_hex(t[p + i])) return false;
      p += 6;
    } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      p += 2;
    } else {
      return false;
    }
  }
  return false;
}

bool skip_string(std::string_view t, std::size_t& p) {
  ++p;  // the opening quote
  return skip_string_rest(t, p);
}

bool skip_digits(std::string_view t, std::size_t& p) {
  std::size_t start = p;
  while (p < t.size() && is_digit(t[p])) ++p;
  return p > start;
}

bool skip_number(std::string_view t, std::size_t& p) {
  if (t[p] == '-') ++p;
  if (p >= t.size()) return false;
  if (t[p] == '0') ++p;
  else if (!skip_digits(t, p)) return false;
  if (p < t.size() && t[p] == '.') {
    ++p;
    if (!skip_digits(t, p)) return false;
  }
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    if (!skip_digits(t, p)) return false;
  }
  return true;
}

bool skip_word(std::string_view t, std::size_t& p, std::string_view word) {
  if (t.substr(p, word.size()) != word) return false;
  p += word.size();
  return true;
}

bool skip_key(std::string_view t, std::size_t& p) {
  skip_ws(t, p);
  if (p >= t.size() || t[p] != '"' || !skip_string(t, p)) return false;
  skip_ws(t, p);
  if (p >= t.size() || t[p] != ':') return false;
  ++p;
  return true;
}

// The shortest text that reads back as v, in positional notation with a
// decimal point, as the JSON layer prints floats in its messages.
std::string float_text(double v) {
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  std::string out = ec == std::errc() ? std::string(buffer, end) : std::to_string(v);
  if (out.find_first_of(".ein") == std::string::npos) out += ".0";
  return out;
}

// A key that does not decode keeps its raw text, so no argument matches it.
std::string decode_key(std::string_view raw) {
  std::string out;
  if (decode_json_string(raw, out) == StringFault::none) return out;
  return std::string(raw);
}

}  // namespace

bool skip_json_value(std::string_view t, std::size_t& p) {
  std::vector<char> open;  // the closing bracket of each open container
  for (;;) {
    skip_ws(t, p);
    if (p >= t.size()) return false;
    char c = t[p];
    bool opened = false;
    if (c == '[' || c == '{') {
      ++p;
      skip_ws(t, p);
      char close = c == '[' ? ']' : '}';
      if (p < t.size() && t[p] == close) {
        ++p;
      } else {
        if (open.size() >= kMaxDepth) return false;
        open.push_back(close);
        if (close == '}' && !skip_key(t, p)) return false;
        opened = true;
      }
    } else if (c == '"') {
      if (!skip_string(t, p)) return false;
    } else if (c == '-' || is_digit(c)) {
      if (!skip_number(t, p)) return false;
    } else if (!(skip_word(t, p, "true") || skip_word(t, p, "false") || skip_word(t, p, "null"))) {
      return false;
    }
    if (opened) continue;
    // After a value: close finished containers, or go on after a comma.
    for (;;) {
      if (open.empty()) return true;
      skip_ws(t, p);
      if (p >= t.size()) return false;
      if (t[p] == ',') {
        ++p;
        if (open.back() == '}' && !skip_key(t, p)) return false;
        break;
      }
      if (t[p] != open.back()) return false;
      ++p;
      open.pop_back();
    }
  }
}

namespace {

inline unsigned digit_of(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0'); }

// One element at the front of w (its first bytes; `other` marks each byte
// that is no digit with a bit of its own): its length when it is one to
// three digits, no leading zero, at most 255 and followed by a comma; else
// 0, for the careful loop to judge.
inline unsigned element_length(std::uint64_t w, std::uint64_t other, unsigned& value) {
  const auto low = static_cast<std::uint32_t>(other);
  if (low == 0) return 0;
  const unsigned length = static_cast<unsigned>(std::countr_zero(low)) / 8;
  if (length == 0 || ((w >> (8 * length)) & 0xFF) != ',') return 0;
  const std::uint32_t digits = (static_cast<std::uint32_t>(w) & 0x0F0F0F0Fu) << (8 * (3 - length));
  value = (digits & 0xFF) * 100 + ((digits >> 8) & 0xFF) * 10 + ((digits >> 16) & 0xFF);
  if (value > 255 || (length > 1 && (w & 0xFF) == '0')) return 0;
  return length;
}

// How one piece decoded: its element count, and where the element that
// failed begins (null when none did).
struct PieceResult {
  std::size_t count = 0;
  const char* failed_at = nullptr;
};

// Decodes "n, n, ..." (no brackets) from [p, stop) into o, which may be p
// itself: o never overtakes the text still to be read.
PieceResult decode_elements(const char* p, const char* stop, std::uint8_t* o) {
  // A count of its own: a byte store through o may alias anything in memory.
  std::size_t count = 0;
  // Eight characters at a time, two elements from each when they are plain
  // (one to three digits and a comma), without a branch on their lengths.
  while (stop - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    // A byte of `other` is zero exactly when that character is a digit (a
    // carry out of a byte only follows a character that is none).
    constexpr std::uint64_t highs = 0xF0F0F0F0F0F0F0F0u, zeros = 0x3030303030303030u;
    const std::uint64_t other = ((w & highs) ^ zeros) | (((w + 0x0606060606060606u) & highs) ^ zeros);
    unsigned first, second;
    const unsigned a = element_length(w, other, first);
    if (a == 0) break;
    o[count++] = static_cast<std::uint8_t>(first);
    const unsigned shift = 8 * (a + 1);
    const unsigned b = element_length(w >> shift, other >> shift, second);
    if (b == 0) {
      p += a + 1;
      continue;
    }
    o[count++] = static_cast<std::uint8_t>(second);
    p += a + b + 2;
  }
  for (;;) {
    const char* element = p;
    while (p < stop && is_ws(*p)) ++p;
    if (p >= stop) return {count, element};
    unsigned v = digit_of(*p);
    if (v > 9) return {count, element};
    ++p;
    if (p < stop && digit_of(*p) <= 9) {
      if (v == 0) return {count, element};  // no leading zeros in JSON
      v = v * 10 + digit_of(*p++);
      if (p < stop && digit_of(*p) <= 9) {
        v = v * 10 + digit_of(*p++);
        if (v > 255 || (p < stop && digit_of(*p) <= 9)) return {count, element};
      }
    }
    while (p < stop && is_ws(*p)) ++p;
    if (p != stop && *p != ',') return {count, element};
    // Only now: a failed element keeps its text whole.
    o[count++] = static_cast<std::uint8_t>(v);
    if (p == stop) return {count, nullptr};
    ++p;
  }
}

// The elements of a flat array, from just after its '[' to its ']', cut at
// commas into pieces of at least 1 MiB for up to four threads.
struct Pieces {
  std::vector<const char*> starts;
  const char* close;
  const char* stop(std::size_t i) const { return i + 1 < starts.size() ? starts[i + 1] - 1 : close; }
};

Pieces cut_pieces(const char* p, const char* close) {
  constexpr std::size_t kPieceSize = 1 << 20;
  const std::size_t length = static_cast<std::size_t>(close - p);
  std::size_t pieces = std::min<std::size_t>(std::max<std::size_t>(length / kPieceSize, 1),
                                             std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
  Pieces out{{p}, close};
  for (std::size_t i = 1; i < pieces; ++i) {
    const char* from = std::max(out.starts.back(), p + length * i / pieces);
    const char* comma = static_cast<const char*>(std::memchr(from, ',', static_cast<std::size_t>(close - from)));
    if (!comma) break;
    out.starts.push_back(comma + 1);
  }
  return out;
}

// Runs work(i) for every piece, the first on this thread.
template <typename Work>
void for_each_piece(std::size_t count, Work work) {
  std::vector<std::thread> helpers;
  std::size_t next = 1;
  try {
    for (; next < count; ++next) helpers.emplace_back(work, next);
  } catch (const std::system_error&) {
    // No thread to be had: this thread decodes the pieces left.
    for (; next < count; ++next) work(next);
  }
  work(0);
  for (auto& t : helpers) t.join();
}

// The elements between '[' at p and the first ']' after it, or null when
// there is no ']'; an empty array gives an empty range.
std::pair<const char*, const char*> array_elements(const char* p, const char* end) {
  if (p == end || *p != '[') return {nullptr, nullptr};
  ++p;
  while (p < end && is_ws(*p)) ++p;
  // In a flat array of numbers the first ']' closes it; anything else fails in the decode.
  const char* close = static_cast<const char*>(std::memchr(p, ']', static_cast<std::size_t>(end - p)));
  if (!close) return {nullptr, nullptr};
  return {p, close};
}

// Reads a JSON array of integers 0-255 starting at p (at '['); answers the
// position after its ']', or null when the array is anything else. A large
// array is decoded in pieces on several threads.
const char* scan_byte_array(const char* p, const char* end, std::vector<std::uint8_t>& out) {
  auto [first, close] = array_elements(p, end);
  if (!close) return nullptr;
  out.clear();
  if (close == first) return close + 1;
  Pieces pieces = cut_pieces(first, close);
  std::vector<std::vector<std::uint8_t>> parts(pieces.starts.size());
  std::vector<PieceResult> results(parts.size());
  for_each_piece(parts.size(), [&](std::size_t i) {
    parts[i].resize(static_cast<std::size_t>(pieces.stop(i) - pieces.starts[i]) / 2 + 1);
    results[i] = decode_elements(pieces.starts[i], pieces.stop(i), parts[i].data());
  });
  std::size_t total = 0;
  for (const auto& r : results) {
    if (r.failed_at) return nullptr;
    total += r.count;
  }
  if (parts.size() == 1) {
    parts[0].resize(total);
    out = std::move(parts[0]);
  } else {
    out.resize(total);
    std::uint8_t* o = out.data();
    for (std::size_t i = 0; i < parts.size(); ++i) o = std::copy_n(parts[i].data(), results[i].count, o);
  }
  return close + 1;
}

}  // namespace

bool fast_byte_array(std::string_view raw, std::vector<std::uint8_t>& out) {
  const char* end = raw.data() + raw.size();
  return scan_byte_array(raw.data(), end, out) == end;
}

namespace {

// After a failed decode in place: writes the array back as text that any
// decoder answers the same for: each piece's decoded elements (all plain
// integers 0-255) as plain numbers, then its text from the element that
// failed, untouched so far, on. It is never longer than the text it
// replaces; blanks fill the rest, before the ']'.
void restore_array_text(std::span<char> raw, const Pieces& pieces, const std::vector<PieceResult>& results) {
  char* o = raw.data();
  *o++ = '[';
  for (std::size_t i = 0; i < results.size(); ++i) {
    const char* start = pieces.starts[i];
    const std::vector<std::uint8_t> decoded(start, start + results[i].count);
    if (i > 0) *o++ = ',';
    for (std::size_t k = 0; k < decoded.size(); ++k) {
      if (k > 0) *o++ = ',';
      o = std::to_chars(o, o + 3, static_cast<unsigned>(decoded[k])).ptr;
    }
    if (const char* rest = results[i].failed_at) {
      if (!decoded.empty()) *o++ = ',';
      const auto length = static_cast<std::size_t>(pieces.stop(i) - rest);
      std::memmove(o, rest, length);
      o += length;
    }
  }
  char* close = raw.data() + raw.size() - 1;
  std::fill(o, close, ' ');
  *close = ']';
}

}  // namespace

std::optional<std::size_t> decode_byte_array_in_place(std::span<char> raw) {
  const char* end = raw.data() + raw.size();
  auto [first, close] = array_elements(raw.data(), end);
  if (!close || close + 1 != end) return std::nullopt;
  if (close == first) return 0;
  // Each piece's bytes go to the front of its own text, then all move up.
  Pieces pieces = cut_pieces(first, close);
  std::vector<PieceResult> results(pieces.starts.size());
  auto* base = reinterpret_cast<std::uint8_t*>(raw.data());
  auto at = [&](std::size_t i) { return base + (pieces.starts[i] - raw.data()); };
  for_each_piece(results.size(), [&](std::size_t i) { results[i] = decode_elements(pieces.starts[i], pieces.stop(i), at(i)); });
  for (const auto& r : results)
    if (r.failed_at) {
      restore_array_text(raw, pieces, results);
      return std::nullopt;
    }
  std::size_t total = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    std::memmove(base + total, at(i), results[i].count);
    total += results[i].count;
  }
  return total;
}

namespace {

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at p (p at the backslash), or -1.
long escaped_unit(const unsigned char* p, const unsigned char* end) {
  if (end - p < 6 || p[1] != 'u') return -1;
  long unit = 0;
  for (int i = 2; i < 6; ++i) {
    int d = hex_digit(p[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

}  // namespace

namespace {

// Decodes the text of a string literal from raw[p] (just inside its opening
// quote) to end, into out (see decode_json_string_to). With quote_ends, the
// first quote not escaped ends it and `p` is left just past that quote;
// else the text must end at end. After a fault `p` is where it was found:
// the text from there on is as it came.
StringFault decode_string_text(std::string_view raw, std::size_t& p, std::size_t end, bool quote_ends, char* out,
                               std::size_t& length, std::string* why) {
  const auto* data = reinterpret_cast<const unsigned char*>(raw.data());
  char* o = out;
  auto fault = [&](StringFault f, std::string text) {
    if (why) *why = std::move(text);
    return f;
  };
  while (p < end) {
    // Copy the plain run up to the next escape, checking UTF-8 on the way.
    const std::size_t run = p;
    for (;;) {
      p = skip_plain<true>(data, p, end);
      if (p >= end || data[p] < 0x80) break;
      std::size_t n = utf8::char_length(raw, p);
      if (n == 0 || p + n > end) return fault(StringFault::not_utf8, "string with bytes that are not UTF-8");
      p += n;
    }
    if (o != raw.data() + run) std::memmove(o, raw.data() + run, p - run);
    o += p - run;
    if (p >= end) break;
    if (data[p] == '"' && quote_ends) {
      ++p;
      length = static_cast<std::size_t>(o - out);
      return StringFault::none;
    }
    if (data[p] != '\\' || p + 1 >= end) return StringFault::not_a_string;
    const char* escape_at = raw.data() + p;
    char plain = 0;
    switch (escape_at[1]) {
      case 'n': plain = '\n'; break;
      case 't': plain = '\t'; break;
      case 'r': plain = '\r'; break;
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'u': {
        const auto* at = data + p;
        long unit = escaped_unit(at, data + end);
        if (unit < 0) return StringFault::not_a_string;
        std::string escape(escape_at, 6);
        if (unit >= 0xDC00 && unit <= 0xDFFF)
          return fault(StringFault::lone_surrogate, "string with the lone surrogate `" + escape + "`");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          long low = escaped_unit(at + 6, data + end);
          if (low < 0xDC00 || low > 0xDFFF)
            return fault(StringFault::lone_surrogate, "string with the lone surrogate `" + escape + "`");
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          p += 6;
        }
        std::string encoded;  // at most four bytes, for at least six read
        utf8::append(encoded, static_cast<std::uint32_t>(unit));
        o = std::copy(encoded.begin(), encoded.end(), o);
        p += 6;
        continue;
      }
      default: return StringFault::not_a_string;
    }
    *o++ = plain;
    p += 2;
  }
  if (quote_ends) return StringFault::not_a_string;  // no closing quote
  length = static_cast<std::size_t>(o - out);
  return StringFault::none;
}

}  // namespace

StringFault decode_json_string_to(std::string_view raw, char* out, std::size_t& length, std::string* why) {
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return StringFault::not_a_string;
  std::size_t p = 1;
  return decode_string_text(raw, p, raw.size() - 1, false, out, length, why);
}

StringFault decode_json_string(std::string_view raw, std::string& out, std::string* why) {
  out.resize(raw.size() < 2 ? 0 : raw.size() - 2);
  std::size_t length = 0;
  StringFault fault = decode_json_string_to(raw, out.data(), length, why);
  out.resize(fault == StringFault::none ? length : 0);
  return fault;
}

std::string json_quote(std::string_view text) {
  return json(utf8::replace_ill_formed(text)).dump();
}

std::string describe_json(std::string_view raw) {
  if (!raw.empty() && raw.front() == '"') {
    std::string text, why;
    if (decode_json_string(raw, text, &why) == StringFault::none) return "string " + json_quote(text);
    if (!why.empty()) return why;
  }
  json value = json::parse(raw, nullptr, false);
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case json::value_t::string: return "string " + json_quote(value.get<std::string>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "invalid JSON";
  }
}

namespace {

// The end of a flat array at p ('['): just after the first ']' when nothing
// between could nest or quote; 0 otherwise.
std::size_t flat_array_end(std::string_view body, std::size_t p) {
  const char* start = body.data() + p + 1;
  const char* close = static_cast<const char*>(std::memchr(start, ']', body.size() - p - 1));
  if (!close) return 0;
  const auto length = static_cast<std::size_t>(close - start);
  for (char c : {'[', '{', '"'})
    if (std::memchr(start, c, length)) return 0;
  return static_cast<std::size_t>(close - body.data()) + 1;
}

}  // namespace

CommandArgs::CommandArgs(std::string command, std::string body_text, bool json_payload,
                         std::span<const std::string_view> deferred, std::span<const std::string_view> in_place,
                         std::vector<std::pair<std::string, std::string>> attached)
    : command_(std::move(command)), body_(std::move(body_text)), json_payload_(json_payload), attached_(std::move(attached)) {
  if (!json_payload_) return;
  const std::string_view body = body_;
  std::size_t p = 0;
  skip_ws(body, p);
  if (p >= body.size()) return;  // no body: no keys
  bool valid = true;
  if (body[p] != '{') {
    valid = skip_json_value(body, p);
  } else {
    ++p;
    skip_ws(body, p);
    if (p < body.size() && body[p] == '}') {
      ++p;
    } else {
      for (valid = false;;) {
        skip_ws(body, p);
        std::size_t key_start = p;
        if (p >= body.size() || body[p] != '"' || !skip_string(body, p)) break;
        std::string_view key_raw = body.substr(key_start, p - key_start);
        skip_ws(body, p);
        if (p >= body.size() || body[p] != ':') break;
        ++p;
        skip_ws(body, p);
        std::size_t value_start = p;
        std::string key = decode_key(key_raw);
        const bool defer = p < body.size() && body[p] == '[' &&
                           std::find(deferred.begin(), deferred.end(), key) != deferred.end();
        std::vector<std::uint8_t> decoded;
        const char* array_end = nullptr;
        if (p < body.size() && body[p] == '"' && std::find(in_place.begin(), in_place.end(), key) != in_place.end()) {
          // Decoded as it is read: a dump is read once, not twice.
          InPlaceText text;
          char* at = body_.data() + p + 1;
          ++p;
          text.fault = decode_string_text(body, p, body.size(), true, at, text.length, &text.why);
          if (text.fault == StringFault::not_a_string) break;
          if (text.fault != StringFault::none && !skip_string_rest(body, p)) break;
          text.at = at;
          texts_.emplace_back(fields_.size(), std::move(text));
        } else if (std::size_t end = defer ? flat_array_end(body, p) : 0) {
          p = end;
          pending_.push_back(fields_.size());
        } else if (p < body.size() && body[p] == '[' &&
                   (array_end = scan_byte_array(body.data() + p, body.data() + body.size(), decoded))) {
          p = static_cast<std::size_t>(array_end - body.data());
          byte_arrays_.emplace_back(fields_.size(), std::move(decoded));
        } else if (!skip_json_value(body, p)) {
          break;
        }
        fields_.emplace_back(std::move(key), body.substr(value_start, p - value_start));
        skip_ws(body, p);
        if (p < body.size() && body[p] == ',') {
          ++p;
          continue;
        }
        if (p < body.size() && body[p] == '}') {
          ++p;
          valid = true;
        }
        break;
      }
    }
  }
  skip_ws(body, p);
  if (!valid || p != body.size()) {
    fields_.clear();
    byte_arrays_.clear();
    pending_.clear();
    texts_.clear();
    json_valid_ = false;
    error_ = not_json_text();
  }
}

std::optional<std::string_view> CommandArgs::raw(std::string_view key) const {
  // An array that came beside the JSON reads as one to any other reader.
  if (attached(key)) return std::string_view("[]");
  for (auto it = fields_.rbegin(); it != fields_.rend(); ++it)
    if (it->first == key) return it->second;
  return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> CommandArgs::attached(std::string_view key) const {
  for (auto it = attached_.rbegin(); it != attached_.rend(); ++it)
    if (it->first == key) return std::span(reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size());
  return std::nullopt;
}

std::optional<std::string_view> CommandArgs::pending_bytes(std::string_view key) const {
  if (attached(key)) return std::nullopt;
  for (std::size_t i = fields_.size(); i-- > 0;) {
    if (fields_[i].first != key) continue;
    if (std::find(pending_.begin(), pending_.end(), i) == pending_.end()) return std::nullopt;
    return fields_[i].second;
  }
  return std::nullopt;
}

std::optional<std::span<char>> CommandArgs::pending_bytes_storage(std::string_view key) {
  auto text = pending_bytes(key);
  if (!text) return std::nullopt;
  return std::span<char>(body_.data() + (text->data() - body_.data()), text->size());
}

std::string CommandArgs::invalid_text(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

std::string CommandArgs::not_json_text() const {
  return "invalid args for command `" + command_ + "`: the arguments are not valid JSON";
}

std::string CommandArgs::missing_text(std::string_view key) const {
  return invalid_text(key, "command " + command_ + " missing required key " + std::string(key));
}

std::string CommandArgs::bytes_payload_text(std::string_view key) const {
  return invalid_text(key, "command " + command_ + " expected a value for key " + std::string(key) +
                               " but the IPC call used a bytes payload");
}

bool CommandArgs::fail(std::string_view key, std::string reason) {
  if (error_.empty()) error_ = invalid_text(key, reason);
  return false;
}

bool CommandArgs::missing(std::string_view key) {
  if (error_.empty()) error_ = missing_text(key);
  return false;
}

bool CommandArgs::payload_ok(std::string_view key) {
  if (!error_.empty()) return false;
  if (json_payload_) return true;
  error_ = bytes_payload_text(key);
  return false;
}

bool CommandArgs::string_value(std::string_view key, const std::function<StringFault(std::string_view, std::string*)>& decode) {
  if (!payload_ok(key)) return false;
  auto value = raw(key);
  if (!value) return missing(key);
  if (value->front() == '"') {
    std::string why;
    switch (decode(*value, &why)) {
      case StringFault::none: return true;
      case StringFault::lone_surrogate:
      case StringFault::not_utf8: return fail(key, "invalid value: " + why + ", expected a string");
      case StringFault::not_a_string: break;
    }
  }
  return fail(key, "invalid type: " + describe_json(*value) + ", expected a string");
}

bool CommandArgs::text(std::string_view key, std::string& out) {
  return string_value(key, [&](std::string_view raw, std::string* why) { return decode_json_string(raw, out, why); });
}

bool CommandArgs::text_in_place(std::string_view key, std::string_view& out) {
  if (!payload_ok(key)) return false;
  for (std::size_t i = fields_.size(); i-- > 0;) {
    if (fields_[i].first != key) continue;
    for (const auto& [index, text] : texts_) {
      if (index != i) continue;
      if (text.fault != StringFault::none) return fail(key, "invalid value: " + text.why + ", expected a string");
      out = std::string_view(text.at, text.length);
      return true;
    }
    break;
  }
  return string_value(key, [&](std::string_view raw, std::string* why) {
    // The literal's own storage: the text is never longer than it.
    char* at = body_.data() + (raw.data() - body_.data()) + 1;
    std::size_t length = 0;
    StringFault fault = decode_json_string_to(raw, at, length, why);
    if (fault == StringFault::none) out = std::string_view(at, length);
    return fault;
  });
}

bool CommandArgs::optional_text(std::string_view key, std::optional<std::string>& out) {
  if (!payload_ok(key)) return false;
  auto value = raw(key);
  out.reset();
  if (!value || *value == "null") return true;
  std::string text_value;
  if (!text(key, text_value)) return false;
  out = std::move(text_value);
  return true;
}

std::string CommandArgs::bytes_failure(std::string_view key, std::vector<std::uint8_t>& out) {
  if (!json_valid_) return not_json_text();
  if (!json_payload_) return bytes_payload_text(key);
  if (auto given = attached(key)) {
    out.assign(given->begin(), given->end());
    return {};
  }
  auto value = raw(key);
  if (!value) return missing_text(key);
  // Decoded while scanning the body (the last field of that key wins).
  for (std::size_t i = fields_.size(); i-- > 0;) {
    if (fields_[i].first != key) continue;
    for (auto& [index, decoded] : byte_arrays_)
      if (index == i) {
        out = std::move(decoded);
        decoded.clear();
        index = SIZE_MAX;  // handed out
        return {};
      }
    break;
  }
  if (fast_byte_array(*value, out)) return {};
  json parsed = json::parse(*value, nullptr, false);
  if (parsed.is_discarded()) return not_json_text();  // a deferred array that was never JSON
  if (!parsed.is_array()) return invalid_text(key, "invalid type: " + describe_json(*value) + ", expected a sequence");
  out.clear();
  out.reserve(parsed.size());
  for (const json& element : parsed) {
    if (element.is_number_unsigned() && element.get<std::uint64_t>() <= 255) {
      out.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
      continue;
    }
    if (element.is_number_integer() && element.get<std::int64_t>() == 0) {  // "-0"
      out.push_back(0);
      continue;
    }
    std::string found = describe_json(element.dump());
    if (element.is_number_integer()) return invalid_text(key, "invalid value: " + found + ", expected u8");
    return invalid_text(key, "invalid type: " + found + ", expected u8");
  }
  return {};
}

bool CommandArgs::bytes(std::string_view key, std::vector<std::uint8_t>& out) {
  if (!error_.empty()) return false;
  error_ = bytes_failure(key, out);
  return error_.empty();
}

bool CommandArgs::optional_count(std::string_view key, std::optional<std::uint64_t>& out) {
  if (!payload_ok(key)) return false;
  auto value = raw(key);
  out.reset();
  if (!value || *value == "null") return true;
  json parsed = json::parse(*value, nullptr, false);
  if (parsed.is_number_unsigned() || (parsed.is_number_integer() && parsed.get<std::int64_t>() == 0)) {  // "-0"
    out = parsed.get<std::uint64_t>();
    return true;
  }
  if (parsed.is_number_integer()) return fail(key, "invalid value: " + describe_json(*value) + ", expected u64");
  return fail(key, "invalid type: " + describe_json(*value) + ", expected u64");
}

bool CommandArgs::count(std::string_view key, std::uint64_t& out) {
  if (!payload_ok(key)) return false;
  if (!raw(key)) return missing(key);
  std::optional<std::uint64_t> value;
  if (!optional_count(key, value)) return false;
  if (!value) return fail(key, "invalid type: null, expected u64");
  out = *value;
  return true;
}

bool CommandArgs::number(std::string_view key, double& out) {
  if (!payload_ok(key)) return false;
  auto value = raw(key);
  if (!value) return missing(key);
  json parsed = json::parse(*value, nullptr, false);
  if (parsed.is_number()) {
    out = parsed.get<double>();
    return true;
  }
  return fail(key, "invalid type: " + describe_json(*value) + ", expected f64");
}

}  // namespace quillory
