/*
 * Tests unframe_call, which splits a framed call body into JSON arguments and raw byte sections. A
 * frame is a JSON description line, giving the arguments' size and each section's key, kind,
 * encoding and size, then the arguments, then the section data in order. Helpers build such frames
 * and gzip data. The tests check that an accepted frame reads through CommandArgs as a plain body
 * would, and that frames whose parts do not fit are refused with a stated reason.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "call_frame.h"
#include "json_args.h"

using namespace quillory;

namespace {

// Window bits 15+16 select the gzip wrapper. The output buffer is deflateBound plus spare bytes,
// so a single Z_FINISH call ends the stream.
std::string gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Section {
  std::string key, kind, encoding, data;
};

// The "encoding" member is left out when empty. The body is the description, a newline, the
// arguments, then each section's data concatenated in the order listed.
std::string frame(const std::string& args, const std::vector<Section>& sections) {
  std::string description = "{\"args\":" + std::to_string(args.size()) + ",\"sections\":[";
  std::string data;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    description += (i ? "," : "") + std::string("{\"key\":") + json_quote(s.key) + ",\"kind\":\"" + s.kind + "\"" +
                   (s.encoding.empty() ? "" : ",\"encoding\":\"" + s.encoding + "\"") +
                   ",\"size\":" + std::to_string(s.data.size()) + "}";
    data += s.data;
  }
  return description + "]}\n" + args + data;
}

// Returns the refusal text, or "" with a recorded failure when the frame is accepted.
std::string refusal(const std::string& body) {
  auto result = unframe_call(body);
  EXPECT_TRUE(std::holds_alternative<std::string>(result)) << body.substr(0, 200);
  return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "";
}

}  // namespace

// The backup call as the backup worker frames it: the workbook's bytes as
// they are, the dump as the JSON string it came in, packed; the command reads
// the same four arguments as from a plain body.
TEST(CallFrame, GivesTheArgumentsOfAPlainBody) {
  // The explicit length is needed because the bytes hold a NUL; the 0xff and 0x80 make them bytes
  // that are not UTF-8 text.
  std::string workbook("PK\x03\x04\x00\xff\x80", 7);
  std::string sql = "-- QUILLORY_SQL_BACKUP\nINSERT INTO t VALUES ('\xe4\xb8\xad', 'a\"b\\\\c');\n";
  std::string literal = json_quote(sql);
  // The same call is checked with the JSON section gzipped and stored as is.
  for (const std::string& encoding : {std::string("gzip"), std::string()}) {
    std::string body = frame(R"({"fileStem":"ledger-a","retention":5})",
                             {{"excelBytes", "bytes", "", workbook},
                              {"sql", "json", encoding, encoding == "gzip" ? gzip(literal) : literal}});
    auto result = unframe_call(body);
    ASSERT_TRUE(std::holds_alternative<UnframedCall>(result)) << std::get<std::string>(result);
    auto& call = std::get<UnframedCall>(result);
    // The fifth argument names "sql" as a key whose text is decoded in place while the body is
    // read.
    CommandArgs args("save_backup_bundle", std::move(call.json), true, {}, std::array<std::string_view, 1>{"sql"},
                     std::move(call.bytes));
    // attached reads the byte section without copying it, and bytes copies the same data.
    auto attached = args.attached("excelBytes");
    ASSERT_TRUE(attached);
    EXPECT_EQ(std::string(attached->begin(), attached->end()), workbook);
    std::vector<std::uint8_t> copy;
    ASSERT_TRUE(args.bytes("excelBytes", copy));
    EXPECT_EQ(std::string(copy.begin(), copy.end()), workbook);
    std::string_view text;
    ASSERT_TRUE(args.text_in_place("sql", text)) << args.error();
    EXPECT_EQ(text, sql);
    std::string stem;
    std::optional<std::uint64_t> retention;
    ASSERT_TRUE(args.text("fileStem", stem));
    ASSERT_TRUE(args.optional_count("retention", retention));
    EXPECT_EQ(stem, "ledger-a");
    EXPECT_EQ(retention, 5u);
  }
}

TEST(CallFrame, ArgumentsWithoutMembersAndAByteArrayReadAsText) {
  // An argument object without members still takes the spliced JSON section. Only the "json"
  // section enters call.json, placed after the opening brace with the outer spaces kept.
  auto result = unframe_call(frame(" { } ", {{"sql", "json", "", R"("x")"}, {"excelBytes", "bytes", "gzip", gzip("PK")}}));
  ASSERT_TRUE(std::holds_alternative<UnframedCall>(result)) << std::get<std::string>(result);
  auto& call = std::get<UnframedCall>(result);
  EXPECT_EQ(call.json, R"( { "sql":"x"})");
  CommandArgs args("save_backup_bundle", std::move(call.json), true, {}, {}, std::move(call.bytes));
  std::string text;
  // A bytes section read as text fails with the same "sequence" reason a JSON array would give.
  EXPECT_FALSE(args.text("excelBytes", text));
  EXPECT_EQ(args.error(),
            "invalid args `excelBytes` for command `save_backup_bundle`: invalid type: sequence, expected a string");
}

TEST(CallFrame, RefusesAFrameThatDoesNotAddUp) {
  const std::string args = R"({"fileStem":"ledger-a"})";
  const std::string packed = gzip(R"("-- QUILLORY_SQL_BACKUP\n")");
  const std::string whole = frame(args, {{"sql", "json", "", "\"x\""}});
  struct Case {
    std::string body, error;
  };
  // The cases cover a body with no newline, a description that is not an object or lacks the
  // "args" size, a body with bytes left over or cut short, and a section kind or encoding that is
  // unknown. For gzip, the last nine bytes overwrite the eight-byte trailer and one byte of data,
  // two joined streams form two members, and "short" is smaller than a gzip header.
  const Case cases[] = {
      {"no description at all", "no description line"},
      {"[1]\n{}", "the description is not a JSON object"},
      {"{\"sections\":[]}\n{}", "the description gives no size of the arguments"},
      {frame(args, {}) + "more", "the sizes do not add up to the body"},
      {whole.substr(0, whole.size() - 2), "the sizes do not add up to the body"},
      {frame(args, {{"sql", "text", "", "\"x\""}}), "section \"sql\" is neither bytes nor json"},
      {frame(args, {{"sql", "json", "br", "\"x\""}}), "section \"sql\" has an unknown encoding"},
      {frame("[]", {}), "the arguments are not a JSON object"},
      {frame(args, {{"sql", "json", "gzip", packed.substr(0, packed.size() - 9) + std::string(9, 'x')}}),
       "a gzip section is damaged or cut off"},
      {frame(args, {{"sql", "json", "gzip", packed + packed}}), "a gzip section holds more than one member"},
      {frame(args, {{"sql", "json", "gzip", "short"}}), "a gzip section is too short"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.body), "invalid call frame: " + c.error) << c.body.substr(0, 120);
}

// A section's value is spliced as JSON text: a broken one shows as the
// arguments not being JSON, as from a plain body.
TEST(CallFrame, ABrokenJsonSectionFailsAsABrokenBody) {
  // The unterminated string is spliced into the arguments, so the whole body fails to parse, not
  // the "sql" key alone.
  auto result = unframe_call(frame(R"({"fileStem":"ledger-a"})", {{"sql", "json", "", "\"unterminated"}}));
  ASSERT_TRUE(std::holds_alternative<UnframedCall>(result));
  CommandArgs args("save_backup_bundle", std::get<UnframedCall>(result).json);
  EXPECT_FALSE(args.ok());
  EXPECT_EQ(args.error(), "invalid args for command `save_backup_bundle`: the arguments are not valid JSON");
}
