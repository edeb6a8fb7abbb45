#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets.h"

namespace quillory {

struct PageResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;

  std::string header(std::string_view name) const;
};

// Answers one web-view request for a URL of the local page origin from the table.
PageResponse serve_page(const AssetTable& assets, std::string_view url, std::string_view page_origin);

// Pieces of the above, exposed for tests.
std::string percent_decode(std::string_view text);  // invalid UTF-8 becomes U+FFFD
std::string content_type_for(std::string_view path, std::string_view content);

}  // namespace quillory
