#pragma once
// Answers a request of one of the host's URI schemes.
#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

namespace qhost {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Finishes the request with status, headers (Content-Type among them) and
// body. Main thread.
void finish_request(WebKitURISchemeRequest* request, int status, const Headers& headers, std::string body);

}  // namespace qhost
