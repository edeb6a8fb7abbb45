// JSON strings written straight into an answer read back as the text they
// came from, wherever in a run of plain bytes a character needing care sits.
#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "json_text.h"

namespace {

std::string written(std::string_view s) {
  std::string out;
  ledger::append_json_string(out, s);
  return out;
}

TEST(JsonText, StringsReadBackAsWritten) {
  // Every character that needs care, at every offset of an 8-byte word.
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", "水", "😀", "é"};
  for (const auto& special : specials)
    for (size_t at = 0; at < 17; ++at) {
      std::string s = std::string(at, 'a') + special + std::string(17 - at, 'b') + special;
      EXPECT_EQ(nlohmann::json::parse(written(s)), s) << at;
    }
  // Random mixes of plain runs, quotes, controls and Chinese.
  std::mt19937 rng(7);
  const char* parts[] = {"abcdefgh", "INSERT INTO orders ", "'", "\"", "\\", "\t", "\r\n", "水洗砂", "1-3石", "\x01"};
  for (int round = 0; round < 200; ++round) {
    std::string s;
    for (int k = 0; k < 30; ++k) s += parts[rng() % 10];
    ASSERT_EQ(nlohmann::json::parse(written(s)), s) << s;
  }
  // Bytes that are not UTF-8 become U+FFFD, one for each such byte.
  EXPECT_EQ(written("a\xff" "b\xe6\xb0" "c"), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c\"");
  EXPECT_EQ(written("水\xe6\xb0"), "\"水\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

}  // namespace
