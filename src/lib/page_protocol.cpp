/*
 * Answers a local web view's requests from an asset table. serve_page strips the query, fragment
 * and page origin from the URL, percent-decodes the rest, and rebuilds it as a slash-joined key
 * with no empty segments. It then tries the key, the key plus ".html", the key's index.html and
 * the root index.html, in that order. The content type comes from the body's leading bytes, then
 * from the path's extension, then defaults to text/html. Every answer carries the page origin as
 * its allowed origin, and a miss gives a plain-text 500.
 */
#include "page_protocol.h"

#include <array>
#include <cstring>

#include "utf8.h"

namespace quillory {

// First header whose name matches exactly, case included; empty when there is none.
std::string PageResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

namespace {

// -1 marks a non-hex character, so percent_decode keeps that '%' as it stands.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Type from the content's leading bytes; empty when they tell nothing beyond text.
std::string sniff(std::string_view content) {
  auto starts = [&](std::string_view magic) { return content.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // The size check keeps substr(8, 4) from throwing on content shorter than 8 bytes.
  if (starts("RIFF") && content.size() >= 12 && content.substr(8, 4) == "WEBP") return "image/webp";
  if (starts("wOFF")) return "font/woff";
  if (starts("wOF2")) return "font/woff2";
  if (starts(std::string_view("\x00\x01\x00\x00", 4))) return "font/ttf";
  if (starts("OTTO")) return "font/otf";
  if (starts(std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (starts("%PDF-")) return "application/pdf";
  if (starts("PK\x03\x04")) return "application/zip";
  if (starts(std::string_view("\x00asm", 4))) return "application/wasm";
  return {};
}

std::string by_extension(std::string_view path) {
  static constexpr std::array<std::pair<const char*, const char*>, 22> kTypes{{
      {".html", "text/html"},       {".htm", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},         {".json", "application/json"},
      {".map", "application/json"}, {".svg", "image/svg+xml"},    {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
      {".webp", "image/webp"},      {".ico", "image/x-icon"},     {".woff", "font/woff"},
      {".woff2", "font/woff2"},     {".ttf", "font/ttf"},         {".otf", "font/otf"},
      {".txt", "text/plain"},       {".wasm", "application/wasm"}, {".xml", "application/xml"},
      {".csv", "text/csv"},
  }};
  std::string p = lower(path);
  // The first suffix in table order wins; lower() lets ".PNG" match ".png".
  for (const auto& [ext, type] : kTypes)
    if (ends_with(p, ext)) return type;
  return "text/html";
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two hex digits after it, or it is kept literally: "a%20b" gives "a b", while
    // "%4G" and a trailing "%4" stay as they are.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  // Decoded bytes such as "%FF" need not be UTF-8, so ill-formed sequences are replaced.
  return utf8::replace_ill_formed(raw);
}

std::string content_type_for(std::string_view path, std::string_view content) {
  std::string sniffed = sniff(content);
  return sniffed.empty() ? by_extension(path) : sniffed;
}

PageResponse serve_page(const AssetTable& assets, std::string_view url, std::string_view page_origin) {
  std::string_view rest = url;
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  if (rest.substr(0, page_origin.size()) == page_origin) rest.remove_prefix(page_origin.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

  std::string path = percent_decode(rest);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  std::string key;
  std::size_t start = 0;
  // The bound is <= so the final segment, which ends at path.size(), is kept. Backslashes also
  // split, and empty segments are dropped: "docs\\a//b" gives "/docs/a/b".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (end > start) key += "/" + path.substr(start, end - start);
    start = end + 1;
  }
  if (key.empty()) key = "/";

  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (auto body = assets.lookup(candidate)) {
      PageResponse response;
      // The type uses the decoded path, not the matched candidate. So "docs" served from
      // "/docs.html" falls back to text/html unless its bytes sniff as a known type.
      response.headers = {{"Content-Type", content_type_for(path, *body)},
                          {"Access-Control-Allow-Origin", std::string(page_origin)}};
      response.body = std::move(*body);
      return response;
    }
  }
  PageResponse missing;
  missing.status = 500;
  missing.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(page_origin)}};
  missing.body = "asset not found: " + path;
  return missing;
}

}  // namespace quillory
