/*
 * Pins down the fixed-point money type, which stores millionths (0.1 is 100000), through its text
 * and JSON readers, its rounding helpers and its shortest-text writer. The file also checks
 * sale-time normalisation and the UTC+8 clock formatters. Each table case states both the input
 * and the exact expected result.
 */
#include <gtest/gtest.h>

#include "clock.h"
#include "decimal.h"

using namespace ledger;

TEST(Decimal, ParsesExactly) {
  struct Case {
    const char* text;
    std::optional<Micro> micro;
  } cases[] = {
      {"0.1", 100000},     {"1.005", 1005000},     {"-2.5", -2500000}, {"12", 12000000},
      {"1e-3", 1000},      {"1.2345675", 1234568}, {"0.0000004", 0},   {"1E2", 100000000},
      {" 3.5 ", 3500000},  {"", std::nullopt},     {"abc", std::nullopt}, {"1.2.3", std::nullopt},
      {"1e", std::nullopt}, {"2e13", std::nullopt}, {".5", 500000},    {"007", 7000000},
  };
  // For example, "1.2345675" rounds half up at the sixth decimal to 1234568. "2e13" is rejected
  // because 2e13 × 10^6 exceeds INT64_MAX, which is about 9.22e18.
  for (const auto& c : cases) EXPECT_EQ(parse_micro(c.text), c.micro) << c.text;
}

// Unlike parse_micro, this reader reports why a text fails, and the value stays 0 on any fault.
// "0.0000004" becomes too_precise instead of rounding to 0, while trailing zeros beyond the sixth
// decimal, as in "1.5000000000", are accepted.
TEST(Decimal, ReadsWhatTheSenderWroteOrSaysWhyNot) {
  struct Case {
    const char* text;
    Micro value;
    NumberFault fault;
  } cases[] = {
      {"1.5000000000", 1500000, NumberFault::none},
      {"-0.000001", -1, NumberFault::none},
      {"1e-6", 1, NumberFault::none},
      {"0.0000004", 0, NumberFault::too_precise},
      {"0.0049999", 0, NumberFault::too_precise},
      {"0.1000000000000000000000000000000000000000001", 0, NumberFault::too_precise},
      {"123456789012345678901234567890", 0, NumberFault::too_large},
      {"2e13", 0, NumberFault::too_large},
      {"1e", 0, NumberFault::not_a_number},
      {"", 0, NumberFault::not_a_number},
  };
  for (const auto& c : cases) {
    MicroReading r = read_micro_text(c.text);
    EXPECT_EQ(r.fault, c.fault) << c.text;
    EXPECT_EQ(r.value, c.value) << c.text;
  }
}

// A JSON string holding a number is accepted, while booleans and arrays give nullopt.
TEST(Decimal, ReadsJsonNumbersAsWritten) {
  EXPECT_EQ(micro_from_json(nlohmann::json::parse("0.1")), 100000);
  EXPECT_EQ(micro_from_json(nlohmann::json::parse("1.005")), 1005000);
  EXPECT_EQ(micro_from_json(nlohmann::json("2.25")), 2250000);
  EXPECT_EQ(micro_from_json(nlohmann::json(true)), std::nullopt);
  EXPECT_EQ(micro_from_json(nlohmann::json::parse("[1]")), std::nullopt);
}

TEST(Decimal, RoundsHalfUp) {
  EXPECT_EQ(mul_round(1005000, 1000000, kCent), 1010000);  // 1.005 → 1.01
  EXPECT_EQ(mul_round(100000, 3000000, kCent), 300000);    // 0.1 × 3 = 0.3
  EXPECT_EQ(round_to(1765600, kMilli), 1766000);           // 3 − 1.2344 → 1.766
  // Halves round away from zero for negatives as well: -0.0015 becomes -0.002.
  EXPECT_EQ(round_to(-1500, kMilli), -2000);
  EXPECT_EQ(micro_text(1766000), "1.766");
  EXPECT_EQ(micro_text(-1), "-0.000001");
  EXPECT_EQ(micro_json(300000).dump(), "0.3");
  EXPECT_EQ(micro_json(5000000).dump(), "5");
}

// The extremes show the full int64 range printing without overflow. append_micro must add to the
// existing text, which is why the "x" prefix must survive.
TEST(Decimal, ShortestText) {
  struct Case {
    Micro value;
    const char* text;
  } cases[] = {{0, "0"},
               {3000000, "3"},
               {12500000, "12.5"},
               {-500000, "-0.5"},
               {1, "0.000001"},
               {1100000, "1.1"},
               {10000010, "10.00001"},
               {-1000000000000000000, "-1000000000000"},
               {INT64_MAX, "9223372036854.775807"},
               {INT64_MIN, "-9223372036854.775808"}};
  for (const auto& c : cases) {
    EXPECT_EQ(micro_text(c.value), c.text);
    std::string out = "x";
    append_micro(out, c.value);
    EXPECT_EQ(out, std::string("x") + c.text);
  }
}

TEST(Clock, NormalisesSaleTimes) {
  // A time without seconds gets ":00", and a space separator becomes "T".
  EXPECT_EQ(normalise_sold_at("2024-03-05T08:07"), "2024-03-05T08:07:00");
  EXPECT_EQ(normalise_sold_at("2024-03-05 08:07:09"), "2024-03-05T08:07:09");
  EXPECT_EQ(normalise_sold_at("2024-02-29T00:00"), "2024-02-29T00:00:00");
  // The rejects are, in order: a non-leap February 29, month 13, hour 24, a missing time, slashes
  // and a zone suffix.
  for (const char* bad : {"2023-02-29T00:00", "2024-13-01T00:00", "2024-03-05T24:00", "2024-03-05", "2024/03/05 08:07",
                          "2024-03-05T08:07Z"})
    EXPECT_EQ(normalise_sold_at(bad), std::nullopt) << bad;
  // The epoch is 08:00 in UTC+8. Likewise, 86400 − 28800 = 57600 s is midnight of the next day
  // there.
  EXPECT_EQ(beijing_wall_clock(0), "1970-01-01T08:00:00");
  EXPECT_EQ(beijing_iso(86400 - 8 * 3600), "1970-01-02T00:00:00+08:00");
}
