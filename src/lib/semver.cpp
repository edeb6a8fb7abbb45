/*
 * Parses "major.minor.patch[-pre-release][+build]" strings into SemVer. Build metadata is split
 * off at the first "+", then the pre-release at the first "-" of the rest, and what remains must
 * be three numeric parts. Any malformed part yields nullopt.
 */
#include "semver.h"

#include <charconv>

namespace quillory {

namespace {

bool numeric_identifier(std::string_view s, std::uint64_t& out) {
  // "0" is accepted and "01" refused; a value too large for uint64 fails from_chars and is
  // refused.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size();
}

bool dotted_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!alnum) return false;
      if (c < '0' || c > '9') all_digits = false;
    }
    // Only the pre-release forbids leading zeros in numeric parts; the build metadata accepts
    // "001".
    if (numeric_no_leading_zero && all_digits && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build_metadata = std::string(text.substr(plus + 1));
    if (!dotted_identifiers(v.build_metadata, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // The "+" part is already removed, so "1.0.0+a-b" keeps "a-b" as build metadata, and "1.0.0-a-b"
  // has the pre-release "a-b".
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!dotted_identifiers(v.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  std::size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!numeric_identifier(text.substr(0, d1), v.major) ||
      !numeric_identifier(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !numeric_identifier(text.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

}  // namespace quillory
