#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quillory {

// A wildcard pattern over labels: "*" any run of characters, "?" one.
class LabelPattern {
 public:
  // Throws std::invalid_argument for an empty pattern.
  explicit LabelPattern(std::string text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A URL pattern of literal components with "*" wildcards, parsed from
// "scheme://host[:port][/path][?search][#hash]". An absent, empty or "/"
// path, and an absent search or hash, match anything; an absent port matches
// only the scheme's default port.
class UrlPattern {
 public:
  // Throws std::invalid_argument when the text does not parse.
  explicit UrlPattern(std::string_view text);
  // url is an origin ("https://host[:port]") or a full URL.
  bool matches(std::string_view url) const;

  std::string protocol, hostname, port, pathname, search, hash;
};

// Wildcard match with "*" (and, when question_mark is set, "?").
bool wildcard_match(std::string_view pattern, std::string_view text, bool question_mark);

}  // namespace quillory
