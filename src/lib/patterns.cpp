#include "patterns.h"

#include <cctype>
#include <stdexcept>

namespace quillory {

// Scans the text once and remembers only the last "*" and where it began; on a mismatch that star
// absorbs one more character. Example: "a*c" against "abbc": "a" matches, the star is noted at
// t=1, "c" fails on each "b" while the star grows, then "c" matches and p reaches the end, so the
// result is true. An empty pattern matches only empty text.
bool wildcard_match(std::string_view pattern, std::string_view text, bool question_mark) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == text[t] || (question_mark && pattern[p] == '?'))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first matches nothing; resume marks where it would take its next character.
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

LabelPattern::LabelPattern(std::string text) : text_(std::move(text)) {
  if (text_.empty()) throw std::invalid_argument("empty window pattern");
}

bool LabelPattern::matches(std::string_view label) const { return wildcard_match(text_, label, true); }

namespace {

struct UrlParts {
  std::string protocol, hostname, port, pathname, search, hash;
  bool has_path = false, has_search = false, has_hash = false;
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return {};
}

// The hash is cut off before the search, and the search before the path, so a "?" inside the hash
// or a "/" inside the query stays where it is. A "*" is allowed in the scheme and port so that
// patterns can use wildcards there.
std::optional<UrlParts> split_url(std::string_view url) {
  UrlParts parts;
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  for (char c : url.substr(0, sep))
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == '*'))
      return std::nullopt;
  parts.protocol = lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    parts.hash = rest.substr(h + 1);
    parts.has_hash = true;
    rest = rest.substr(0, h);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    parts.search = rest.substr(q + 1);
    parts.has_search = true;
    rest = rest.substr(0, q);
  }
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.size() < rest.size()) {
    parts.pathname = rest.substr(authority.size());
    parts.has_path = true;
  }
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  // A colon followed by a "]" belongs to a bracketed address: "[::1]" keeps its host whole, while
  // "[::1]:8080" splits at the last colon. An empty port, as in "h:", is accepted as "".
  if (auto colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    host = authority.substr(0, colon);
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c)) && c != '*') return std::nullopt;
    parts.port = port;
  }
  if (host.empty()) return std::nullopt;
  parts.hostname = lower(host);
  // This compares against the default port of the lowercased scheme only; "*://h:80" keeps its
  // "80" because "*" has no default port.
  if (parts.port == default_port(parts.protocol)) parts.port.clear();
  return parts;
}

}  // namespace

UrlPattern::UrlPattern(std::string_view text) {
  auto parts = split_url(text);
  if (!parts) throw std::invalid_argument("invalid URL pattern: " + std::string(text));
  protocol = parts->protocol;
  hostname = parts->hostname;
  port = parts->port;
  // A pattern port stays literal, so an empty one matches only URLs with no port or the default
  // port.
  pathname = (!parts->has_path || parts->pathname.empty() || parts->pathname == "/") ? "*" : parts->pathname;
  search = parts->has_search ? parts->search : "*";
  hash = parts->has_hash ? parts->hash : "*";
}

bool UrlPattern::matches(std::string_view url) const {
  auto parts = split_url(url);
  if (!parts) return false;
  // A URL without a path reads as "/", so a pattern with a literal path such as "/a" never matches
  // a bare origin. An absent search or hash stays "", which only "*" or an empty pattern part
  // matches.
  if (!parts->has_path) parts->pathname = "/";
  return wildcard_match(protocol, parts->protocol, false) && wildcard_match(hostname, parts->hostname, false) &&
         wildcard_match(port, parts->port, false) && wildcard_match(pathname, parts->pathname, false) &&
         wildcard_match(search, parts->search, false) && wildcard_match(hash, parts->hash, false);
}

}  // namespace quillory
