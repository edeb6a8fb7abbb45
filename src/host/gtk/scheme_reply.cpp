/*
 * Finishes a custom-scheme request with the given status, headers and body. The body is served
 * from an in-memory stream of known length.
 */
#include "scheme_reply.h"

#include <strings.h>

namespace qhost {

void finish_request(WebKitURISchemeRequest* request, int status, const Headers& headers, std::string body) {
  // g_bytes_new copies the body, so the string can go when the function returns.
  g_autoptr(GBytes) bytes = g_bytes_new(body.data(), body.size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes ownership
  // After the header list, which would otherwise replace it.
  for (const auto& [name, value] : headers)
    if (strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  // The request is answered with this response.
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace qhost
