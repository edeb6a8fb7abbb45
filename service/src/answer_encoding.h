// Compression of large text answers for clients that accept it.
#pragma once

#include <string>
#include <string_view>

#include "http_message.h"

namespace ledger {

// "br", "gzip" or "" for an Accept-Encoding header: br before gzip, and
// neither when refused with q=0.
std::string pick_encoding(std::string_view accept_encoding);

// Whether an Accept header names application/gzip with q > 0. A wildcard
// does not count: browsers send */* for any usual answer.
bool wants_gzip_file(std::string_view accept);

std::string gzip_text(std::string_view text);
std::string brotli_text(std::string_view text);

// Replaces the body of a large text answer with its compressed form when the
// request accepts one, and marks every compressible answer as varying with
// Accept-Encoding. Entity tags stay as they are: they name the content.
void encode_answer(const HttpRequest& req, HttpResponse& res);

// Answers a text as a gzip file (application/gzip, no Content-Encoding), for
// a client that unpacks it itself: the engine then hands on the packed bytes
// and not the whole text. The bytes are those of Content-Encoding gzip.
void send_gzip_file(HttpResponse& res, const std::shared_ptr<const std::string>& text);

}  // namespace ledger
