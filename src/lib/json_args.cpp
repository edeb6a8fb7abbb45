#include "json_args.h"

#include <charconv>
#include <algorithm>
#include <cstring>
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

bool skip_string(std::string_view t, std::size_t& p) {
  ++p;  // the opening quote
  const auto* data = reinterpret_cast<const unsigned char*>(t.data());
  while (p < t.size()) {
    // Plain characters first, in one tight loop.
    while (p < t.size() && data[p] >= 0x20 && data[p] != '"' && data[p] != '\\') ++p;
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

// Decodes "n, n, ..." (no brackets) from [p, stop) into o; answers the count
// or -1 when an element is not an integer 0-255.
std::ptrdiff_t decode_elements(const char* p, const char* stop, std::uint8_t* o) {
  std::uint8_t* start = o;
  for (;;) {
    while (p < stop && is_ws(*p)) ++p;
    if (p >= stop) return -1;
    unsigned v = digit_of(*p);
    if (v > 9) return -1;
    ++p;
    if (p < stop && digit_of(*p) <= 9) {
      if (v == 0) return -1;  // no leading zeros in JSON
      v = v * 10 + digit_of(*p++);
      if (p < stop && digit_of(*p) <= 9) {
        v = v * 10 + digit_of(*p++);
        if (v > 255 || (p < stop && digit_of(*p) <= 9)) return -1;
      }
    }
    *o++ = static_cast<std::uint8_t>(v);
    while (p < stop && is_ws(*p)) ++p;
    if (p == stop) return o - start;
    if (*p != ',') return -1;
    ++p;
  }
}

// Reads a JSON array of integers 0-255 starting at p (at '['); answers the
// position after its ']', or null when the array is anything else. A large
// array is cut at commas and decoded on several threads.
const char* scan_byte_array(const char* p, const char* end, std::vector<std::uint8_t>& out) {
  if (p == end || *p != '[') return nullptr;
  ++p;
  while (p < end && is_ws(*p)) ++p;
  // In a flat array of numbers the first ']' closes it; anything else fails below.
  const char* close = static_cast<const char*>(std::memchr(p, ']', static_cast<std::size_t>(end - p)));
  if (!close) return nullptr;
  out.clear();
  if (close == p) return close + 1;
  const std::size_t length = static_cast<std::size_t>(close - p);
  constexpr std::size_t kPieceSize = 1 << 20;
  std::size_t pieces = std::min<std::size_t>(std::max<std::size_t>(length / kPieceSize, 1),
                                             std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
  std::vector<const char*> starts{p};
  for (std::size_t i = 1; i < pieces; ++i) {
    const char* from = std::max(starts.back(), p + length * i / pieces);
    const char* comma = static_cast<const char*>(std::memchr(from, ',', static_cast<std::size_t>(close - from)));
    if (!comma) break;
    starts.push_back(comma + 1);
  }
  std::vector<std::vector<std::uint8_t>> parts(starts.size());
  std::vector<std::ptrdiff_t> counts(starts.size(), -1);
  auto work = [&](std::size_t i) {
    const char* stop = i + 1 < starts.size() ? starts[i + 1] - 1 : close;
    parts[i].resize(static_cast<std::size_t>(stop - starts[i]) / 2 + 1);
    counts[i] = decode_elements(starts[i], stop, parts[i].data());
  };
  std::vector<std::thread> helpers;
  std::size_t next = 1;
  try {
    for (; next < starts.size(); ++next) helpers.emplace_back(work, next);
  } catch (const std::system_error&) {
    // No thread to be had: this thread decodes the pieces left.
    for (; next < starts.size(); ++next) work(next);
  }
  work(0);
  for (auto& t : helpers) t.join();
  std::size_t total = 0;
  for (auto n : counts) {
    if (n < 0) return nullptr;
    total += static_cast<std::size_t>(n);
  }
  if (starts.size() == 1) {
    parts[0].resize(total);
    out = std::move(parts[0]);
  } else {
    out.resize(total);
    std::uint8_t* o = out.data();
    for (std::size_t i = 0; i < parts.size(); ++i) o = std::copy_n(parts[i].data(), counts[i], o);
  }
  return close + 1;
}

}  // namespace

bool fast_byte_array(std::string_view raw, std::vector<std::uint8_t>& out) {
  const char* end = raw.data() + raw.size();
  return scan_byte_array(raw.data(), end, out) == end;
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

StringFault decode_json_string(std::string_view raw, std::string& out, std::string* why) {
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return StringFault::not_a_string;
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data()) + 1;
  const auto* end = reinterpret_cast<const unsigned char*>(raw.data()) + raw.size() - 1;
  auto fault = [&](StringFault f, std::string text) {
    if (why) *why = std::move(text);
    return f;
  };
  out.clear();
  out.reserve(raw.size());
  while (p < end) {
    // Copy the plain run up to the next escape, checking UTF-8 on the way.
    const unsigned char* run = p;
    while (p < end) {
      unsigned char c = *p;
      if (c < 0x80) {
        if (c == '\\' || c == '"' || c < 0x20) break;
        ++p;
        continue;
      }
      std::size_t n = utf8::char_length(raw, static_cast<std::size_t>(reinterpret_cast<const char*>(p) - raw.data()));
      if (n == 0 || p + n > end) return fault(StringFault::not_utf8, "string with bytes that are not UTF-8");
      p += n;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p >= end) break;
    if (*p != '\\' || p + 1 >= end) return StringFault::not_a_string;
    switch (p[1]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        long unit = escaped_unit(p, end);
        if (unit < 0) return StringFault::not_a_string;
        std::string escape(reinterpret_cast<const char*>(p), 6);
        if (unit >= 0xDC00 && unit <= 0xDFFF)
          return fault(StringFault::lone_surrogate, "string with the lone surrogate `" + escape + "`");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          long low = escaped_unit(p + 6, end);
          if (low < 0xDC00 || low > 0xDFFF)
            return fault(StringFault::lone_surrogate, "string with the lone surrogate `" + escape + "`");
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          p += 6;
        }
        utf8::append(out, static_cast<std::uint32_t>(unit));
        p += 6;
        continue;
      }
      default: return StringFault::not_a_string;
    }
    p += 2;
  }
  return StringFault::none;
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
                         std::span<const std::string_view> deferred)
    : command_(std::move(command)), body_(std::move(body_text)), json_payload_(json_payload) {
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
        if (std::size_t end = defer ? flat_array_end(body, p) : 0) {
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
    json_valid_ = false;
    error_ = not_json_text();
  }
}

std::optional<std::string_view> CommandArgs::raw(std::string_view key) const {
  for (auto it = fields_.rbegin(); it != fields_.rend(); ++it)
    if (it->first == key) return it->second;
  return std::nullopt;
}

std::optional<std::string_view> CommandArgs::pending_bytes(std::string_view key) const {
  for (std::size_t i = fields_.size(); i-- > 0;) {
    if (fields_[i].first != key) continue;
    if (std::find(pending_.begin(), pending_.end(), i) == pending_.end()) return std::nullopt;
    return fields_[i].second;
  }
  return std::nullopt;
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

bool CommandArgs::text(std::string_view key, std::string& out) {
  if (!payload_ok(key)) return false;
  auto value = raw(key);
  if (!value) return missing(key);
  if (value->front() == '"') {
    std::string why;
    switch (decode_json_string(*value, out, &why)) {
      case StringFault::none: return true;
      case StringFault::lone_surrogate:
      case StringFault::not_utf8: return fail(key, "invalid value: " + why + ", expected a string");
      case StringFault::not_a_string: break;
    }
  }
  return fail(key, "invalid type: " + describe_json(*value) + ", expected a string");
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
