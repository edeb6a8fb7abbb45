#include <gtest/gtest.h>

#include <string>

#include "json_args.h"

using namespace quillory;

namespace {

std::string bytes_error(const std::string& value) {
  std::string body = "{\"excelBytes\":" + value + "}";
  CommandArgs args("save_backup_bundle", body);
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(args.bytes("excelBytes", out)) << value;
  return args.error();
}

}  // namespace

TEST(CommandArgs, DecodesEachArgumentType) {
  struct Case {
    const char* body;
    const char* error;  // empty: decodes
  };
  // The four parameters of save_backup_bundle, decoded in order.
  const Case cases[] = {
      {R"({"excelBytes":[80,75,3,4],"sql":"x","fileStem":"ledger-a"})", ""},
      {R"({"excelBytes":[],"sql":"","fileStem":"","retention":null})", ""},
      {R"({"excelBytes":[ 0 , 255 ],"sql":"\u4e2d\n","fileStem":"s","retention":18446744073709551615})", ""},
      {R"({"excelBytes":[1],"sql":"x","fileStem":"s","retention":5,"extra":{"deep":[1,{"a":null}]}})", ""},
      {R"({"sql":"x","fileStem":"s"})",
       "invalid args `excelBytes` for command `save_backup_bundle`: command save_backup_bundle missing required key "
       "excelBytes"},
      {R"({"excelBytes":[1],"fileStem":"s"})",
       "invalid args `sql` for command `save_backup_bundle`: command save_backup_bundle missing required key sql"},
      {R"({"excelBytes":[1],"sql":null,"fileStem":"s"})",
       "invalid args `sql` for command `save_backup_bundle`: invalid type: null, expected a string"},
      {R"({"excelBytes":[1],"sql":5,"fileStem":"s"})",
       "invalid args `sql` for command `save_backup_bundle`: invalid type: integer `5`, expected a string"},
      {R"({"excelBytes":[1],"sql":"x","fileStem":["a"]})",
       "invalid args `fileStem` for command `save_backup_bundle`: invalid type: sequence, expected a string"},
      {R"({"excelBytes":[1],"sql":"x","fileStem":{}})",
       "invalid args `fileStem` for command `save_backup_bundle`: invalid type: map, expected a string"},
      {R"({"excelBytes":"PK","sql":"x","fileStem":"s"})",
       "invalid args `excelBytes` for command `save_backup_bundle`: invalid type: string \"PK\", expected a sequence"},
      {R"({"excelBytes":true,"sql":"x","fileStem":"s"})",
       "invalid args `excelBytes` for command `save_backup_bundle`: invalid type: boolean `true`, expected a sequence"},
      {R"({"excelBytes":[1],"sql":"x","fileStem":"s","retention":-1})",
       "invalid args `retention` for command `save_backup_bundle`: invalid value: integer `-1`, expected u64"},
      {R"({"excelBytes":[1],"sql":"x","fileStem":"s","retention":2.5})",
       "invalid args `retention` for command `save_backup_bundle`: invalid type: floating point `2.5`, expected u64"},
      {R"({"excelBytes":[1],"sql":"x","fileStem":"s","retention":5.0})",
       "invalid args `retention` for command `save_backup_bundle`: invalid type: floating point `5.0`, expected u64"},
      {R"({"excelBytes":[1],"sql":"x","fileStem":"s","retention":1e2})",
       "invalid args `retention` for command `save_backup_bundle`: invalid type: floating point `100.0`, expected u64"},
      {R"({"excelBytes":[1],"sql":"x","fileStem":"s","retention":18446744073709551616})",
       "invalid args `retention` for command `save_backup_bundle`: invalid type: floating point "
       "`18446744073709551616.0`, expected u64"},
      {R"({"excelBytes":[1],"sql":"x","fileStem":"s","retention":"5"})",
       "invalid args `retention` for command `save_backup_bundle`: invalid type: string \"5\", expected u64"},
      // several wrong arguments: only the first in parameter order
      {R"({"retention":-1,"fileStem":3,"sql":null})",
       "invalid args `excelBytes` for command `save_backup_bundle`: command save_backup_bundle missing required key "
       "excelBytes"},
      {R"({"excelBytes":[1],"retention":-1,"fileStem":3,"sql":null})",
       "invalid args `sql` for command `save_backup_bundle`: invalid type: null, expected a string"},
      // not an object: no keys
      {R"([1,2])",
       "invalid args `excelBytes` for command `save_backup_bundle`: command save_backup_bundle missing required key "
       "excelBytes"},
      {R"("text")",
       "invalid args `excelBytes` for command `save_backup_bundle`: command save_backup_bundle missing required key "
       "excelBytes"},
      // not JSON at all
      {R"({"excelBytes":[1,2)", "invalid args for command `save_backup_bundle`: the arguments are not valid JSON"},
      {R"({"excelBytes":[01]})", "invalid args for command `save_backup_bundle`: the arguments are not valid JSON"},
      {R"({"a":1} x)", "invalid args for command `save_backup_bundle`: the arguments are not valid JSON"},
  };
  for (const auto& c : cases) {
    CommandArgs args("save_backup_bundle", c.body);
    std::vector<std::uint8_t> bytes;
    std::string sql, stem;
    std::optional<std::uint64_t> retention;
    bool ok = args.ok() && args.bytes("excelBytes", bytes) && args.text("sql", sql) && args.text("fileStem", stem) &&
              args.optional_count("retention", retention);
    EXPECT_EQ(ok, c.error[0] == 0) << c.body;
    EXPECT_EQ(args.error(), c.error) << c.body;
  }
}

TEST(CommandArgs, ByteArrayElements) {
  struct Case {
    const char* value;
    const char* reason;
  };
  for (auto [value, reason] : {
           Case{"[1,-1]", "invalid value: integer `-1`, expected u8"},
           Case{"[256]", "invalid value: integer `256`, expected u8"},
           Case{"[1000]", "invalid value: integer `1000`, expected u8"},
           Case{"[2.5]", "invalid type: floating point `2.5`, expected u8"},
           Case{"[1.0]", "invalid type: floating point `1.0`, expected u8"},
           Case{"[1e0]", "invalid type: floating point `1.0`, expected u8"},
           Case{"[\"1\"]", "invalid type: string \"1\", expected u8"},
           Case{"[null]", "invalid type: null, expected u8"},
           Case{"[[1]]", "invalid type: sequence, expected u8"},
           Case{"[1,true,-5]", "invalid type: boolean `true`, expected u8"},
           Case{"{\"0\":1}", "invalid type: map, expected a sequence"},
           Case{"null", "invalid type: null, expected a sequence"},
       })
    EXPECT_EQ(bytes_error(value), std::string("invalid args `excelBytes` for command `save_backup_bundle`: ") + reason)
        << value;

  // The fast path and the general decoder agree.
  for (const char* value : {"[]", "[0]", "[255,0,7]", "[ 1 ,\n 2\t]", "[0,10,100,200,255]"}) {
    std::vector<std::uint8_t> fast;
    std::string body = std::string("{\"b\":") + value + "}";
    CommandArgs args("c", body);
    ASSERT_TRUE(args.bytes("b", fast)) << value;
    std::vector<std::uint8_t> expected;
    std::string digits;
    for (const char* p = value;; ++p) {
      if (*p >= '0' && *p <= '9') digits += *p;
      else if (!digits.empty()) expected.push_back(static_cast<std::uint8_t>(std::stoi(digits))), digits.clear();
      if (!*p) break;
    }
    EXPECT_EQ(fast, expected) << value;
  }
}

TEST(CommandArgs, TextsKeepEveryCharacter) {
  struct Case {
    const char* json;
    std::string text;
  };
  for (const auto& [json, text] : {
           Case{R"("")", ""},
           Case{R"("a\nb\r\n\t\"q\" \\ \/ \b\f")", "a\nb\r\n\t\"q\" \\ / \b\f"},
           Case{R"("\u4e2d\u6587 \ud83d\ude00")", "中文 😀"},
           Case{"\"中文😀\"", "中文😀"},
           Case{R"("-- QUILLORY_SQL_BACKUP\n")", "-- QUILLORY_SQL_BACKUP\n"},
       }) {
    std::string body = std::string("{\"sql\":") + json + "}";
    CommandArgs args("c", body);
    std::string out;
    ASSERT_TRUE(args.text("sql", out)) << json << ": " << args.error();
    EXPECT_EQ(out, text) << json;
  }
}

TEST(CommandArgs, DuplicateKeysTakeTheLastAndBytesPayloadFails) {
  CommandArgs dup("c", R"({"sql":"first","sql":"second"})");
  std::string out;
  ASSERT_TRUE(dup.text("sql", out));
  EXPECT_EQ(out, "second");

  CommandArgs raw("save_backup_bundle", "PK\x03\x04", false);
  std::vector<std::uint8_t> bytes;
  EXPECT_FALSE(raw.bytes("excelBytes", bytes));
  EXPECT_EQ(raw.error(),
            "invalid args `excelBytes` for command `save_backup_bundle`: command save_backup_bundle expected a value "
            "for key excelBytes but the IPC call used a bytes payload");
}

TEST(CommandArgs, DeepNestingIsRefusedNotACrash) {
  std::string body = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  CommandArgs args("c", body);
  EXPECT_FALSE(args.ok());
}

TEST(CommandArgs, LargeByteArraysDecodeInPieces) {
  std::vector<std::uint8_t> expected(3 * 1024 * 1024);
  std::string list = "[";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    expected[i] = static_cast<std::uint8_t>((i * 7919) % 256);
    list += std::to_string(expected[i]) + (i % 1000 == 0 ? " , " : ",");
  }
  list.back() = ']';
  std::vector<std::uint8_t> out;
  CommandArgs args("c", "{\"b\":" + list + "}");
  ASSERT_TRUE(args.bytes("b", out));
  EXPECT_EQ(out, expected);

  // A bad element deep in a later piece is still found, with the general decoder's text.
  std::string bad = list.substr(0, list.size() - 1) + ",256,1]";
  CommandArgs broken("c", "{\"b\":" + bad + "}");
  EXPECT_FALSE(broken.bytes("b", out));
  EXPECT_EQ(broken.error(), "invalid args `b` for command `c`: invalid value: integer `256`, expected u8");
}
