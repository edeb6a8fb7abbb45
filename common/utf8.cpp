/*
 * Every function here rests on well_formed_prefix, which measures how far the bytes at a position
 * follow one character's pattern. char_length keeps only whole characters. ill_formed_length takes
 * the maximal subpart, never less than one byte, so each walk advances. is_valid,
 * replace_ill_formed and count_chars step through text with these two, and append encodes in the
 * other direction.
 */
#include "utf8.h"

namespace quillory::utf8 {

namespace {

// How far the bytes at pos follow one character's pattern (RFC 3629 table):
// the count of bytes that fit, and whether they make a whole character.
struct Prefix {
  std::size_t fitting;
  bool complete;
};

// pos must be below text.size(), since s[0] is read before any check.
Prefix well_formed_prefix(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const unsigned char c = s[0];
  if (c < 0x80) return {1, true};
  std::size_t length = 0;
  // Only the second byte's range narrows by lead byte: ED A0 80 stops at A0, fits 1 byte, and so
  // yields three replacements.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, false};
  }
  std::size_t fitting = 1;
  // Stops at the first byte out of range or at the end of the text. For E6 97 'a', 'a' stops it at
  // 2 of 3 bytes, which are replaced as one unit.
  for (; fitting < length && fitting < left; ++fitting) {
    const unsigned char b = s[fitting];
    if (b < (fitting == 1 ? lo : 0x80) || b > (fitting == 1 ? hi : 0xBF)) break;
  }
  return {fitting, fitting == length};
}

}  // namespace

std::size_t char_length(std::string_view text, std::size_t pos) {
  Prefix p = well_formed_prefix(text, pos);
  return p.complete ? p.fitting : 0;
}

std::size_t ill_formed_length(std::string_view text, std::size_t pos) {
  Prefix p = well_formed_prefix(text, pos);
  return p.fitting == 0 ? 1 : p.fitting;
}

bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = char_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string replace_ill_formed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = char_length(text, i);
    if (n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += kReplacement;
      i += ill_formed_length(text, i);
    }
  }
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  // count rises once per step: each step is either a whole character or a replaced subpart,
  // matching the output of replace_ill_formed.
  for (std::size_t i = 0; i < text.size(); ++count) {
    std::size_t n = char_length(text, i);
    i += n > 0 ? n : ill_formed_length(text, i);
  }
  return count;
}

bool append(std::string& out, std::uint32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // The lead byte carries the top bits, so 0x4E2D becomes E4 B8 AD.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return true;
}

}  // namespace quillory::utf8
