/*
 * Implements header lookup that ignores the case of names, reading one query parameter,
 * percent-decoding, and setting an answer's body. `param` walks the raw query pair by pair and
 * decodes each name before comparing it, so it never builds a whole map. Answer bodies live behind
 * a shared pointer: `set_content` wraps new text once, while `set_shared` keeps the caller's
 * pointer as it is.
 */
#include "http_message.h"

#include <algorithm>
#include <cctype>

namespace ledger {
namespace {

// Sizes are compared first so `std::equal` never reads past `b`; each char goes through `unsigned
// char` because `tolower` on a negative char is undefined.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Gives -1 for anything but a hex digit, so `percent_decode` keeps the '%' literally.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const std::string& Headers::get(std::string_view name) const {
  static const std::string none;
  for (const auto& [k, v] : entries_)
    if (same_name(k, name)) return v;
  return none;
}

bool Headers::has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return same_name(e.first, name); });
}

void Headers::set(std::string_view name, std::string value) {
  // Drops every spelling of the name, so the new single value sits last among the entries.
  std::erase_if(entries_, [&](const Entry& e) { return same_name(e.first, name); });
  entries_.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> HttpRequest::param(std::string_view key) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    // The name is decoded before comparing, so "a%62=1" answers key "ab"; a pair without "="
    // answers "" rather than nullopt.
    if (percent_decode(name, true) != key) continue;
    return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

void HttpResponse::set_content(std::string text, std::string type) {
  body = std::make_shared<const std::string>(std::move(text));
  content_type = std::move(type);
}

void HttpResponse::set_shared(std::shared_ptr<const std::string> text, std::string type) {
  body = std::move(text);
  content_type = std::move(type);
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Needs two chars after '%': in "a%4" (i = 1, size 3) the test 3 < 3 fails and "%4" stays as
    // it is; "%41" becomes char 65. A decoded "%2B" skips the '+' rule through `continue`, so it
    // stays a plus.
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

}  // namespace ledger
