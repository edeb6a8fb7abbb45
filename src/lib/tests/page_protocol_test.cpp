/*
 * Tests the page protocol and its helpers against a small in-memory asset table. The `Fixture`
 * builds that table from brotli-compressed bodies, plus one entry that does not decompress. Each
 * table-driven case calls `serve_page` with a URL and checks the status, the headers and the start
 * of the body. The other tests check percent decoding, Z85 encoding with invoke-key drawing, and
 * SemVer parsing on their own.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets.h"
#include "page_protocol.h"
#include "semver.h"
#include "z85.h"

using namespace quillory;

namespace {

// Compresses at quality 5 and returns only the bytes actually written. `EXPECT_TRUE` records a
// failed encode without stopping the test.
std::vector<std::uint8_t> brotli(const std::string& raw) {
  // The bound gets a 16-byte margin. `BrotliEncoderCompress` reads `size` as the buffer capacity
  // and overwrites it with the encoded length.
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const std::uint8_t*>(raw.data()), &size, out.data()));
  // Trims the buffer from the worst-case bound down to the real compressed length.
  out.resize(size);
  return out;
}

constexpr char kOrigin[] = "quillory://localhost";

// A small table like the web build's, plus one entry that is not brotli data.
struct Fixture {
  // Holds the compressed bodies inside the fixture itself, next to the table built from them.
  std::vector<std::vector<std::uint8_t>> storage;
  AssetTable table;
  Fixture() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"/index.html", "<!doctype html><title>Quillory</title>"},
        {"/assets/index-AAAAAAAA.js", "export const boot = 1;"},
        {"/assets/local-main-BBBBBBBB.css", "body{margin:0}"},
        {"/assets/logo.png", std::string("\x89PNG\r\n\x1a\n....", 12)},
        {"/docs/guide/index.html", "<p>guide</p>"},
        {"/about.html", "<p>about</p>"},
        {"/assets/日本.js", "export const x = 2;"},
    };
    std::vector<AssetEntry> entries;
    // Reserves one slot per file plus one spare, so pushing the bodies does not reallocate the
    // outer vector.
    storage.reserve(files.size() + 1);
    for (const auto& [path, body] : files) {
      storage.push_back(brotli(body));
      entries.push_back({path, storage.back()});
    }
    // The array is static, so its bytes live as long as the program, past any fixture built from
    // it.
    static const std::uint8_t garbage[] = {0xff, 0xfe, 0x00, 0x13, 0x37};
    entries.push_back({"/assets/broken.js", garbage});
    table = AssetTable(std::move(entries));
  }
};

}  // namespace

TEST(PageProtocol, AnswersFromTheTable) {
  Fixture f;
  struct Case {
    const char* url;
    int status;
    const char* type;
    const char* body_prefix;
  };
  const Case cases[] = {
      {"quillory://localhost/", 200, "text/html", "<!doctype html>"},
      {"quillory://localhost", 200, "text/html", "<!doctype html>"},
      {"quillory://localhost/index.html", 200, "text/html", "<!doctype html>"},
      {"quillory://localhost/assets/index-AAAAAAAA.js?v=3#frag", 200, "text/javascript", "export const boot"},
      {"quillory://localhost/assets/index-AAAAAAAA.js#a?b", 200, "text/javascript", "export const boot"},
      {"quillory://localhost/settings", 200, "text/html", "<!doctype html>"},
      {"quillory://localhost/assets/", 200, "text/html", "<!doctype html>"},
      {"quillory://localhost/about", 200, "text/html", "<p>about</p>"},
      {"quillory://localhost/docs/guide/", 200, "text/html", "<p>guide</p>"},
      {"quillory://localhost/assets/local-main-BBBBBBBB.css", 200, "text/css", "body{"},
      {"quillory://localhost/assets/%6Cocal-main-BBBBBBBB.css", 200, "text/css", "body{"},
      {"quillory://localhost/assets/%E6%97%A5%E6%9C%AC.js", 200, "text/javascript", "export const x"},
      {"quillory://localhost/assets\\index-AAAAAAAA.js", 200, "text/javascript", "export const boot"},
      {"quillory://localhost//assets//index-AAAAAAAA.js", 200, "text/javascript", "export const boot"},
      // Leading bytes win over the extension.
      {"quillory://localhost/assets/logo.png", 200, "image/png", "\x89PNG"},
      // An entry that does not decompress is missing: the start page answers,
      // typed by the requested path.
      {"quillory://localhost/assets/broken.js", 200, "text/javascript", "<!doctype html>"},
  };
  // Every case also expects the CORS header to echo `kOrigin` and the `Content-Security-Policy`
  // header to be empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    PageResponse r = serve_page(f.table, c.url, kOrigin);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Type"), c.type);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), kOrigin);
    EXPECT_EQ(r.header("Content-Security-Policy"), "");
    // `rfind` with position 0 can only match at offset 0, so this acts as a starts-with check on
    // the body.
    EXPECT_EQ(r.body.rfind(c.body_prefix, 0), 0u) << r.body;
  }
}

// With no start page to fall back on, a miss becomes a 500. The message names the percent-decoded
// path without its leading slash or query.
TEST(PageProtocol, MissingStartPageIs500) {
  AssetTable empty;
  PageResponse r = serve_page(empty, "quillory://localhost/assets/a%20b.js?x", kOrigin);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.header("Content-Type"), "text/plain");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), kOrigin);
  EXPECT_EQ(r.body, "asset not found: assets/a b.js");
}

// Malformed escapes such as `%zz`, a lone `%` or `%4` stay literal. Decoded bytes that are not
// valid UTF-8 become U+FFFD (`EF BF BD`), one per rejected byte in the overlong `%C0%AF` case.
TEST(PageProtocol, PercentDecodingReplacesInvalidUtf8) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a%20b", "a b"},
      {"%E6%97%A5", "\xE6\x97\xA5"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%E6%97", "\xEF\xBF\xBD"},
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"100%", "100%"},
      {"%zz", "%zz"},
      {"%4", "%4"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(Z85, EncodesKnownVectorAndKeys) {
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  std::string a = draw_invoke_key(), b = draw_invoke_key();
  // Sixteen random bytes encode to 16 / 4 × 5 = 20 characters.
  EXPECT_EQ(a.size(), 20u);
  EXPECT_NE(a, b);
  // Three bytes is not a multiple of four, so encoding throws.
  EXPECT_THROW(z85_encode(std::span<const std::uint8_t>(hello, 3)), std::invalid_argument);
}

TEST(SemVer, Parses) {
  EXPECT_EQ(parse_semver("1.2.3-rc.1+b5"), (SemVer{1, 2, 3, "rc.1", "b5"}));
  // Rejects an empty string, a missing patch number, a leading zero, a non-numeric part, an empty
  // pre-release, a numeric pre-release with a leading zero, and an empty component.
  for (const char* bad : {"", "1.2", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1..3"})
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
}
