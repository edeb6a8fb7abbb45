#include "answer_encoding.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "large_text.h"

namespace ledger {
namespace {

// Below this the headers cost more than compression saves.
constexpr size_t kMinCompressed = 1024;
// Levels chosen for speed on a whole ledger's bundle: most of the size gain
// for a fraction of the time of the default levels (see bench/ledger).
constexpr int kGzipLevel = 4;
constexpr int kBrotliQuality = 4;

bool compressible(const std::string& type) {
  static const char* kTypes[] = {"text/", "application/json", "application/javascript", "application/sql",
                                 "image/svg+xml"};
  return std::any_of(std::begin(kTypes), std::end(kTypes),
                     [&](const char* t) { return type.rfind(t, 0) == 0; });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Shared bodies (the bundle, the dump, the client's files) are asked for
// again and again: their compressed forms are kept while the text lives.
class EncodedCache {
 public:
  std::shared_ptr<const std::string> get(const std::shared_ptr<const std::string>& text, const std::string& coding) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_)
      if (e.coding == coding && !e.text.owner_before(text) && !text.owner_before(e.text) && !e.text.expired())
        return e.encoded;
    return nullptr;
  }
  void put(const std::shared_ptr<const std::string>& text, const std::string& coding,
           std::shared_ptr<const std::string> encoded) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [](const Entry& e) { return e.text.expired(); });
    entries_.push_back({text, coding, std::move(encoded)});
    if (entries_.size() > 8) entries_.pop_front();
  }

 private:
  struct Entry {
    std::weak_ptr<const std::string> text;
    std::string coding;
    std::shared_ptr<const std::string> encoded;
  };
  std::mutex mutex_;
  std::deque<Entry> entries_;
};

EncodedCache& cache() {
  static EncodedCache c;
  return c;
}

void add_vary(HttpResponse& res) {
  const std::string& vary = res.headers.get("Vary");
  if (lower(vary).find("accept-encoding") != std::string::npos) return;
  res.set_header("Vary", vary.empty() ? "Accept-Encoding" : vary + ", Accept-Encoding");
}

}  // namespace

namespace {

// Calls `each(name, q)` for every item of an Accept-style list, the name in
// lower case and q 1 where the item gives none.
template <class Each>
void accepted_items(std::string_view list, Each each) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    double q = 1;
    size_t semi = item.find(';');
    if (semi != std::string_view::npos) {
      std::string params = lower(item.substr(semi + 1));
      size_t at = params.find("q=");
      if (at != std::string::npos) q = std::strtod(params.c_str() + at + 2, nullptr);
      item = trim(item.substr(0, semi));
    }
    each(lower(item), q);
  }
}

}  // namespace

std::string pick_encoding(std::string_view accept) {
  double br = -1, gzip = -1, any = -1;
  accepted_items(accept, [&](const std::string& name, double q) {
    if (name == "br") br = q;
    else if (name == "gzip" || name == "x-gzip") gzip = q;
    else if (name == "*") any = q;
  });
  if (br < 0) br = any;
  if (gzip < 0) gzip = any;
  if (br > 0 && br >= gzip) return "br";
  if (gzip > 0) return "gzip";
  return "";
}

bool wants_gzip_file(std::string_view accept) {
  double q = -1;
  accepted_items(accept, [&](const std::string& name, double item_q) {
    if (name == "application/gzip") q = item_q;
  });
  return q > 0;
}

std::string gzip_text(std::string_view text) {
  z_stream z{};
  // 15 + 16: a gzip wrapper rather than a bare zlib stream.
  if (deflateInit2(&z, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: cannot start");
  std::string out;
  reserve_large(out, deflateBound(&z, text.size()));
  out.resize(deflateBound(&z, text.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  // zlib counts in 32 bits: very large texts go in pieces.
  constexpr size_t kPiece = 1u << 30;
  size_t left = text.size();
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.avail_in == 0) {
      z.avail_in = static_cast<uInt>(std::min(left, kPiece));
      left -= z.avail_in;
    }
    if (z.avail_out == 0) z.avail_out = static_cast<uInt>(std::min(out.size() - z.total_out, kPiece));
    rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
  }
  size_t size = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: failed");
  out.resize(size);
  return out;
}

std::string brotli_text(std::string_view text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size());
  if (size == 0) size = text.size() + 1024;
  std::string out;
  reserve_large(out, size);
  out.resize(size);
  if (!BrotliEncoderCompress(kBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const uint8_t*>(text.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli: failed");
  out.resize(size);
  return out;
}

namespace {

// The compressed form of a body, made once while a shared body lives.
std::shared_ptr<const std::string> encoded_body(const std::shared_ptr<const std::string>& text,
                                                const std::string& coding) {
  // Held elsewhere too: a memo or a cache that will hand it out again.
  bool shared = text.use_count() > 1;
  std::shared_ptr<const std::string> encoded = shared ? cache().get(text, coding) : nullptr;
  if (!encoded) {
    encoded = std::make_shared<const std::string>(coding == "br" ? brotli_text(*text) : gzip_text(*text));
    if (shared) cache().put(text, coding, encoded);
  }
  return encoded;
}

}  // namespace

void encode_answer(const HttpRequest& req, HttpResponse& res) {
  if (!compressible(res.content_type) || res.has_header("Content-Encoding")) return;
  add_vary(res);
  if (res.status != 200 || res.body_size() < kMinCompressed) return;
  std::string coding = pick_encoding(req.headers.get("Accept-Encoding"));
  if (coding.empty()) return;
  res.body = encoded_body(res.body, coding);
  res.set_header("Content-Encoding", coding);
}

void send_gzip_file(HttpResponse& res, const std::shared_ptr<const std::string>& text) {
  res.set_shared(encoded_body(text, "gzip"), "application/gzip");
}

}  // namespace ledger
