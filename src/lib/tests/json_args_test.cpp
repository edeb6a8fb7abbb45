/*
 * Tests CommandArgs, which parses a command's JSON body once and reads keys from it as bytes,
 * text, counts or optional counts. The first failed read is kept as an error of the form "invalid
 * args `key` for command `name`: reason", or one without a key when the body is not JSON. Further
 * tests cover deferred arrays, texts decoded in place, decode_byte_array_in_place, large arrays
 * split into pieces, and helper threads that cannot start. Throughout, the fast paths must give
 * exactly the general decoder's answers.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>

#include "json_args.h"

using namespace quillory;

namespace {

// Reads "excelBytes" from a one-key body, expects that read to fail, and returns the error text.
std::string bytes_error(const std::string& value) {
  std::string body = "{\"excelBytes\":" + value + "}";
  CommandArgs args("save_backup_bundle", body);
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(args.bytes("excelBytes", out)) << value;
  return args.error();
}

}  // namespace

// Among the cases, 18446744073709551615 is the largest uint64 and is accepted, while one more is
// read as floating point. Any number with a fraction or exponent is refused even when its value is
// whole, and "1e2" is reported as `100.0`.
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
    // The reads run in parameter order and stop at the first failure, so the error names the first
    // bad key even when later keys are also wrong. ok() is false only when the body is not JSON at
    // all.
    bool ok = args.ok() && args.bytes("excelBytes", bytes) && args.text("sql", sql) && args.text("fileStem", stem) &&
              args.optional_count("retention", retention);
    // An empty expected error means the body should decode.
    EXPECT_EQ(ok, c.error[0] == 0) << c.body;
    EXPECT_EQ(args.error(), c.error) << c.body;
  }
}

// Each byte element must be an integer from 0 to 255. The first bad element gives the reason, so
// "[1,true,-5]" reports the boolean.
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
    // Builds the expected bytes from the digit runs of the text, e.g. "[255,0,7]" gives 255, 0, 7.
    // The loop also visits the closing NUL so that the last run is flushed before it stops.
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
  // With duplicate keys, the last value wins.
  CommandArgs dup("c", R"({"sql":"first","sql":"second"})");
  std::string out;
  ASSERT_TRUE(dup.text("sql", out));
  EXPECT_EQ(out, "second");

  // The false third argument marks the body as a raw bytes payload, not JSON, so reading any key
  // fails with the payload message.
  CommandArgs raw("save_backup_bundle", "PK\x03\x04", false);
  std::vector<std::uint8_t> bytes;
  EXPECT_FALSE(raw.bytes("excelBytes", bytes));
  EXPECT_EQ(raw.error(),
            "invalid args `excelBytes` for command `save_backup_bundle`: command save_backup_bundle expected a value "
            "for key excelBytes but the IPC call used a bytes payload");
}

TEST(CommandArgs, DeepNestingIsRefusedNotACrash) {
  // 100000 nested arrays must be refused by the decoder, not overflow the stack while it recurses.
  std::string body = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  CommandArgs args("c", body);
  EXPECT_FALSE(args.ok());
}

// Over three million elements force the decoder to split the array into pieces. The varied values
// and the extra spaced separator every thousandth element keep every piece's text different.
TEST(CommandArgs, LargeByteArraysDecodeInPieces) {
  std::vector<std::uint8_t> expected(3 * 1024 * 1024);
  std::string list = "[";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    expected[i] = static_cast<std::uint8_t>((i * 7919) % 256);
    list += std::to_string(expected[i]) + (i % 1000 == 0 ? " , " : ",");
  }
  // Replaces the trailing comma with the closing bracket.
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

// A signed zero "-0" reads as 0, both as a byte and as a count. A lone surrogate, whether a high
// one at the end, a low one first, or a high one followed by a non-surrogate, is refused with its
// escape named, and so are raw bytes that are not UTF-8.
TEST(CommandArgs, SignedZeroIsZeroAndTextFaultsSayWhatIsWrong) {
  std::vector<std::uint8_t> bytes;
  CommandArgs zeros("c", R"({"b":[-0,0,255,-0]})");
  ASSERT_TRUE(zeros.bytes("b", bytes)) << zeros.error();
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 0, 255, 0}));
  std::optional<std::uint64_t> count;
  CommandArgs retention("c", R"({"retention":-0})");
  ASSERT_TRUE(retention.optional_count("retention", count)) << retention.error();
  EXPECT_EQ(count, 0u);

  struct Case {
    std::string json;
    const char* reason;
  };
  for (const auto& [json, reason] : {
           Case{R"("a\ud800")", "invalid value: string with the lone surrogate `\\ud800`, expected a string"},
           Case{R"("\udc00b")", "invalid value: string with the lone surrogate `\\udc00`, expected a string"},
           Case{R"("\ud83d\u0041")", "invalid value: string with the lone surrogate `\\ud83d`, expected a string"},
           Case{"\"a\xff\"", "invalid value: string with bytes that are not UTF-8, expected a string"},
       }) {
    std::string out;
    CommandArgs args("c", "{\"sql\":" + json + "}");
    EXPECT_FALSE(args.text("sql", out)) << json;
    EXPECT_EQ(args.error(), std::string("invalid args `sql` for command `c`: ") + reason) << json;
  }
  std::string pair;
  CommandArgs good("c", R"({"sql":"\ud83d\ude00\u00e9"})");
  ASSERT_TRUE(good.text("sql", pair));
  EXPECT_EQ(pair, "😀é");
}

// A deferred key keeps its raw array text until bytes() is asked for, and then answers as the
// general decoder does. A syntax error inside it still fails the whole body at construction,
// without a key in the message.
TEST(CommandArgs, DeferredArraysDecodeWhenAskedWithTheSameAnswers) {
  const std::string_view deferred[] = {"b"};
  struct Case {
    const char* body;
    const char* error;  // empty: decodes to {1, 2}
  };
  for (const auto& [body, error] : {
           Case{R"({"b":[1,2]})", ""},
           Case{R"({"b":[1,-0,2]})", ""},  // the general decoder: [1,0,2]
           Case{R"({"b":[1,256]})", "invalid args `b` for command `c`: invalid value: integer `256`, expected u8"},
           Case{R"({"b":[1,2.5]})", "invalid args `b` for command `c`: invalid type: floating point `2.5`, expected u8"},
           Case{R"({"b":[1,x]})", "invalid args for command `c`: the arguments are not valid JSON"},
           Case{R"({"b":[[1],2]})", "invalid args `b` for command `c`: invalid type: sequence, expected u8"},
       }) {
    CommandArgs args("c", body, true, deferred);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(args.bytes("b", out), error[0] == 0) << body;
    EXPECT_EQ(args.error(), error) << body;
  }
  CommandArgs flat("c", R"({"b":[7,8],"s":"x"})", true, deferred);
  // pending_bytes gives the raw text of a deferred key and nothing for other keys; bytes_failure
  // returns "" on success.
  EXPECT_EQ(flat.pending_bytes("b"), "[7,8]");
  EXPECT_FALSE(flat.pending_bytes("s"));
  std::vector<std::uint8_t> out;
  EXPECT_EQ(flat.bytes_failure("b", out), "");
  EXPECT_EQ(out, (std::vector<std::uint8_t>{7, 8}));
}

// Setting the default thread stack to 2^46 bytes makes new threads fail to start, and the test
// first checks that this holds. The array must then still decode on the calling thread. The saved
// defaults are restored before any assertion can stop the test, so later tests get normal threads.
TEST(CommandArgs, LargeArraysDecodeWithoutHelperThreads) {
  // Threads whose stack cannot be had fail to start: one thread does it all.
  pthread_attr_t saved, huge;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  pthread_attr_init(&huge);
  pthread_attr_setstacksize(&huge, std::size_t(1) << 46);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  bool starts = true;
  try {
    std::thread([] {}).join();
  } catch (const std::system_error&) {
    starts = false;
  }
  std::vector<std::uint8_t> expected(3 * 1024 * 1024), out;
  std::string list = "[";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    expected[i] = static_cast<std::uint8_t>(i % 251);
    list += std::to_string(expected[i]) + ",";
  }
  list.back() = ']';
  CommandArgs args("c", "{\"b\":" + list + "}");
  bool ok = args.bytes("b", out);
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&saved);
  EXPECT_FALSE(starts) << "threads still start; the fallback was not exercised";
  ASSERT_TRUE(ok) << args.error();
  EXPECT_EQ(out, expected);
}

namespace {

// An array of `count` plain elements with `odd` in place of the element at
// `at`; `expected` gets the bytes of the plain ones.
std::string array_with(std::size_t count, std::size_t at, const std::string& odd, std::vector<std::uint8_t>& expected) {
  std::string text = "[";
  expected.clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    if (i == at) {
      text += odd;
      continue;
    }
    auto value = static_cast<std::uint8_t>((i * 7919 + 13) % 256);
    expected.push_back(value);
    text += std::to_string(value);
  }
  return text + "]";
}

struct Answer {
  bool ok;
  std::vector<std::uint8_t> bytes;
  std::string error;
};

// Reads the array through the normal path, with no deferral, and records the result and the error.
Answer general_answer(const std::string& array) {
  CommandArgs args("c", "{\"b\":" + array + "}");
  Answer a;
  a.ok = args.bytes("b", a.bytes);
  a.error = args.error();
  return a;
}

}  // namespace

// Odd elements anywhere in a long array, at every place in the fast path's
// eight-character window and in later pieces: the fast paths give exactly
// the general decoder's answer, and a refused array decoded in place reads
// back with that same answer.
TEST(CommandArgs, OddElementsInLongArraysAnswerAsTheGeneralDecoder) {
  struct Case {
    const char* odd;
    // A byte of -1 means the array is refused. A reason of "not JSON" means the whole body is
    // refused, not the key alone.
    int byte;  // -1: refused with reason
    const char* reason;
  };
  const Case cases[] = {
      {"0", 0, ""},
      {"9", 9, ""},
      {"99", 99, ""},
      {"255", 255, ""},
      {" 7 ", 7, ""},
      {"\n\t7", 7, ""},
      {"-0", 0, ""},  // the general decoder takes it as 0
      {"256", -1, "invalid value: integer `256`, expected u8"},
      {"999", -1, "invalid value: integer `999`, expected u8"},
      {"1000", -1, "invalid value: integer `1000`, expected u8"},
      {"-1", -1, "invalid value: integer `-1`, expected u8"},
      {"1.5", -1, "invalid type: floating point `1.5`, expected u8"},
      {"2e0", -1, "invalid type: floating point `2.0`, expected u8"},
      {"01", -1, "not JSON"},
      {"", -1, "not JSON"},
      {"x", -1, "not JSON"},
  };
  // Checks the general decoder against expected, then decode_byte_array_in_place on a copy. On
  // success, the first *decoded bytes of the text hold the array. On refusal, the text must keep
  // its length and read back with the general decoder's exact answer, so a failed in-place attempt
  // leaves the text usable.
  auto check = [](const Case& c, std::size_t count, std::size_t at) {
    std::vector<std::uint8_t> plain;
    std::string array = array_with(count, at, c.odd, plain);
    std::vector<std::uint8_t> expected = plain;
    if (c.byte >= 0) expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(c.byte));
    const std::string where = std::string("\"") + c.odd + "\" at " + std::to_string(at) + " of " + std::to_string(count);

    Answer general = general_answer(array);
    EXPECT_EQ(general.ok, c.byte >= 0) << where;
    if (c.byte >= 0) {
      EXPECT_EQ(general.bytes, expected) << where;
    } else if (std::string(c.reason) == "not JSON") {
      EXPECT_EQ(general.error, "invalid args for command `c`: the arguments are not valid JSON") << where;
    } else {
      EXPECT_EQ(general.error, std::string("invalid args `b` for command `c`: ") + c.reason) << where;
    }

    std::string text = array;
    if (auto decoded = decode_byte_array_in_place(text)) {
      EXPECT_TRUE(general.ok) << where;
      EXPECT_EQ(std::vector<std::uint8_t>(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(*decoded)), expected)
          << where;
    } else {
      EXPECT_EQ(text.size(), array.size()) << where;
      Answer restored = general_answer(text);
      EXPECT_EQ(restored.ok, general.ok) << where;
      EXPECT_EQ(restored.bytes, general.bytes) << where;
      EXPECT_EQ(restored.error, general.error) << where;
    }
  };
  // Positions 0 to 11 in a 40-element array move the odd element through every place of the
  // eight-character window.
  for (const Case& c : cases)
    for (std::size_t at = 0; at < 12; ++at) check(c, 40, at);
  // Large enough for several pieces: the fault in the first, a middle and the last.
  constexpr std::size_t kLarge = 800 * 1024;
  // These are "-0" (accepted), "256" (refused by value) and "01" (not JSON), each placed in the
  // first piece, a middle one and the last.
  for (const Case& c : {cases[6], cases[7], cases[13]})
    for (std::size_t at : {std::size_t(3), kLarge / 2, kLarge - 1}) check(c, kLarge, at);
}

// Texts decoded in place read as text() reads them, escapes and faults at
// every place in the eight-character window included.
TEST(CommandArgs, TextsInPlaceReadAsCopies) {
  static constexpr std::string_view kSql[] = {"sql"};
  struct Case {
    const char* literal;  // inside the quotes
    const char* text;     // null: refused
  };
  const Case cases[] = {
      {"\\n", "\n"},
      {"\\\"", "\""},
      {"\\\\", "\\"},
      {"\\u4e2d", "中"},
      {"中", "中"},
      {"\\ud83d\\ude00", "😀"},
      {"😀", "😀"},
      {"\\ud800", nullptr},
      {"\xff", nullptr},
      {"\xe4\xb8", nullptr},
  };
  for (const Case& c : cases) {
    for (std::size_t at = 0; at < 12; ++at) {
      // The leading run of 0 to 11 "a"s moves the literal through every place of the window, and
      // the 20 "z"s keep the window from reaching the closing quote. The trailing "n" key checks
      // that reading continues after the string.
      const std::string before(at, 'a'), after(20, 'z');
      const std::string body = "{\"sql\":\"" + before + c.literal + after + "\",\"n\":1}";
      std::string copy;
      CommandArgs copied("c", body);
      const bool ok = copied.text("sql", copy);
      EXPECT_EQ(ok, c.text != nullptr) << c.literal << " at " << at;
      if (ok) {
        EXPECT_EQ(copy, before + c.text + after) << c.literal << " at " << at;
      }

      // Decoded when asked, and decoded as the body is read.
      for (const bool while_read : {false, true}) {
        const std::string where = std::string(c.literal) + " at " + std::to_string(at) + (while_read ? ", read" : "");
        std::string_view view;
        CommandArgs in_place("c", body, true, {}, while_read ? kSql : std::span<const std::string_view>{});
        EXPECT_EQ(in_place.text_in_place("sql", view), ok) << where;
        EXPECT_EQ(in_place.error(), copied.error()) << where;
        std::uint64_t n = 0;
        if (ok) {
          EXPECT_EQ(view, copy) << where;
          EXPECT_TRUE(in_place.count("n", n) && n == 1) << "the keys after it still read";
        }
      }
    }
  }
  // A control character is no JSON inside a string, wherever it stands;
  // neither is a string without its closing quote.
  for (std::size_t at = 0; at < 12; ++at) {
    for (const bool while_read : {false, true}) {
      const auto keys = while_read ? kSql : std::span<const std::string_view>{};
      CommandArgs args("c", "{\"sql\":\"" + std::string(at, 'a') + "\x01" + std::string(20, 'z') + "\"}", true, {}, keys);
      EXPECT_FALSE(args.ok()) << at;
      CommandArgs open("c", "{\"sql\":\"" + std::string(at, 'a') + "\\\"}", true, {}, keys);
      EXPECT_FALSE(open.ok()) << at;
    }
  }
  // The last of two keys wins, its fault included.
  std::string_view view;
  // The first, bad value is overwritten by the second, so its fault is never reported; in the next
  // case the last value is bad and its fault is.
  CommandArgs twice("c", "{\"sql\":\"\\ud800\",\"sql\":\"b\\n\"}", true, {}, kSql);
  EXPECT_TRUE(twice.text_in_place("sql", view) && view == "b\n");
  CommandArgs bad_last("c", "{\"sql\":\"a\",\"sql\":\"\\ud800\"}", true, {}, kSql);
  EXPECT_FALSE(bad_last.text_in_place("sql", view));
  EXPECT_EQ(bad_last.error(),
            "invalid args `sql` for command `c`: invalid value: string with the lone surrogate `\\ud800`, expected a string");
  // A key that is no string reads as before.
  CommandArgs number("c", "{\"sql\":5}", true, {}, kSql);
  EXPECT_FALSE(number.text_in_place("sql", view));
  EXPECT_EQ(number.error(), "invalid args `sql` for command `c`: invalid type: integer `5`, expected a string");
}
