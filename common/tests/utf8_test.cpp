/*
 * Checks each input's repair, character count and validity against a table, where validity must
 * hold exactly when repair changes nothing. It also checks code-point encoding, including the
 * largest two- and three-byte values and the rejected surrogate and out-of-range inputs.
 */
#include <gtest/gtest.h>

#include "utf8.h"

using namespace quillory;

TEST(Utf8, RepairAndCountByMaximalSubparts) {
  const std::string R(utf8::kReplacement);
  struct Case {
    std::string in;
    std::string repaired;
    std::size_t chars;
  };
  // Literals such as "a\xFE" "b" are split because a hex escape would otherwise swallow the
  // following hex digit.
  const Case cases[] = {
      {"", "", 0},
      {"plain", "plain", 5},
      {"中文😀", "中文😀", 3},
      {"\xFF", R, 1},
      {"a\xFE" "b", "a" + R + "b", 3},
      {"\xE6\x97", R, 1},              // a character cut short: one subpart
      {"\xE6\x97" "a", R + "a", 2},
      {"\xC0\xAF", R + R, 2},          // overlong: no lead byte at all
      {"\xED\xA0\x80", R + R + R, 3},  // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R, 4},  // above U+10FFFF
      {"\xF0\x9F\x98", R, 1},
      {"\x80\x80", R + R, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::replace_ill_formed(c.in), c.repaired) << c.in;
    EXPECT_EQ(utf8::count_chars(c.in), c.chars) << c.in;
    EXPECT_EQ(utf8::is_valid(c.in), c.in == c.repaired) << c.in;
  }
}

TEST(Utf8, AppendsCodePoints) {
  std::string out;
  for (std::uint32_t cp : {0x41u, 0x4E2Du, 0x1F600u, 0x7FFu, 0xFFFFu}) EXPECT_TRUE(utf8::append(out, cp));
  EXPECT_EQ(out, "A中😀\xDF\xBF\xEF\xBF\xBF");
  // A refused append writes nothing, so out stays valid.
  EXPECT_FALSE(utf8::append(out, 0xD800));
  EXPECT_FALSE(utf8::append(out, 0x110000));
  EXPECT_TRUE(utf8::is_valid(out));
}
