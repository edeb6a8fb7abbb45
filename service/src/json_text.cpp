/*
 * Writes JSON text straight into a caller-owned string. append_json_string escapes one string,
 * copying plain ASCII eight bytes at a time and valid UTF-8 in whole runs, and turns each invalid
 * byte into U+FFFD. JsonText builds on it, tracking for each open container whether a comma is
 * due, so callers only make nested begin, key, value and end calls.
 */
#include "json_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace ledger {
namespace {

// Length of the valid UTF-8 sequence at p, or 0.
size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  // Lead bytes C2..DF start 2-byte, E0..EF 3-byte and F0..F4 4-byte sequences; C0, C1,
  // continuation bytes and a sequence cut off by the end give 0.
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || static_cast<size_t>(end - p) < n) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((p[k] & 0xC0) != 0x80) return 0;
  if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
  if (c == 0xED && p[1] > 0x9F) return 0;  // surrogates
  if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
  if (c == 0xF4 && p[1] > 0x8F) return 0;  // past U+10FFFF
  return n;
}

// Whether none of eight bytes needs escaping or checking: all in 0x20..0x7F
// and none a quote or a backslash.
bool plain_word(const unsigned char* p) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if (w & highs) return false;
  auto has_zero = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
  // Subtracting 0x20 from each byte borrows into its high bit only for bytes below 0x20, since w
  // has no high bits set; XOR with a repeated quote or backslash turns matching bytes into zeros
  // for has_zero.
  std::uint64_t control = (w - 0x20 * ones) & ~w & highs;
  return !(control | has_zero(w ^ ('"' * ones)) | has_zero(w ^ ('\\' * ones)));
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  auto end = p + s.size();
  out += '"';
  while (p < end) {
    // Copy the run that needs nothing in one go.
    auto run = p;
    while (end - run >= 8 && plain_word(run)) run += 8;
    while (run < end && *run >= 0x20 && *run < 0x80 && *run != '"' && *run != '\\') ++run;
    out.append(reinterpret_cast<const char*>(p), run - p);
    p = run;
    if (p == end) break;
    unsigned char c = *p;
    if (c >= 0x80) {
      // A run of whole characters goes in one piece too (Chinese text).
      auto start = p;
      while (p < end && *p >= 0x80)
        if (size_t n = utf8_sequence(p, end)) p += n;
        else break;
      out.append(reinterpret_cast<const char*>(start), p - start);
      // A byte that starts no valid sequence, such as a lone 0x80 or a C3 at the end, becomes
      // U+FFFD and is skipped.
      if (p < end && *p >= 0x80) {
        out += "\xEF\xBF\xBD";
        ++p;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    ++p;
  }
  out += '"';
}

void JsonText::element() {
  // A value right after a key gets no comma, since the key's colon already separates them;
  // otherwise a comma goes before every element except the first in its container.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.back()) out_ += ',';
  first_.back() = false;
}

JsonText& JsonText::open(char c) {
  element();
  out_ += c;
  first_.push_back(true);
  return *this;
}

// Closing pops the flag without calling element(), so no comma comes before a bracket.
JsonText& JsonText::close(char c) {
  first_.pop_back();
  out_ += c;
  return *this;
}

JsonText& JsonText::key(std::string_view k) {
  element();
  append_json_string(out_, k);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonText& JsonText::written_key(std::string_view k) {
  element();
  out_ += k;
  after_key_ = true;
  return *this;
}

JsonText& JsonText::text(std::string_view s) {
  element();
  append_json_string(out_, s);
  return *this;
}

JsonText& JsonText::integer(std::int64_t v) {
  element();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

JsonText& JsonText::micro(Micro v) {
  element();
  append_micro(out_, v);
  return *this;
}

JsonText& JsonText::boolean(bool v) {
  element();
  out_ += v ? "true" : "false";
  return *this;
}

JsonText& JsonText::null() {
  element();
  out_ += "null";
  return *this;
}

JsonText& JsonText::raw(std::string_view json) {
  element();
  out_ += json;
  return *this;
}

}  // namespace ledger
