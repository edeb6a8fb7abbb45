// Exact decimal amounts: every quantity, price and amount is held as an
// integer count of millionths, so sums and roundings never go through
// binary floating point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ledger {

using Micro = std::int64_t;
inline constexpr Micro kMicroPerUnit = 1'000'000;
inline constexpr Micro kCent = 10'000;   // 0.01 in millionths
inline constexpr Micro kMilli = 1'000;   // 0.001 in millionths

// Parses decimal text ("12", "-0.5", "1.005", "1e-3"). Digits beyond the sixth
// decimal are rounded half away from zero. Values beyond ±1e12 are refused.
std::optional<Micro> parse_micro(std::string_view text);

// Why a number from outside was not taken.
enum class NumberFault { none, not_a_number, too_precise, too_large };
struct MicroReading {
  Micro value = 0;
  NumberFault fault = NumberFault::none;
  explicit operator bool() const { return fault == NumberFault::none; }
};

// Exact reading of what a sender wrote: more than six decimals is refused
// rather than rounded, so that an amount derived from it is rounded only once.
MicroReading read_micro_text(std::string_view text);
// A JSON number or numeric text. Doubles are read through their shortest
// round-trip text, which is what the sender wrote.
MicroReading read_micro(const nlohmann::json& value);
std::optional<Micro> micro_from_json(const nlohmann::json& value);

// Rounds to a multiple of `step`, halves away from zero.
Micro round_to(Micro value, Micro step);

// a × b (both in millionths), rounded to a multiple of `step` millionths;
// nullopt when the result does not fit.
std::optional<Micro> mul_round(Micro a, Micro b, Micro step);

// Shortest decimal text: 12.5, 3, -0.000001.
std::string micro_text(Micro value);
void append_micro(std::string& out, Micro value);  // the same, without a text of its own

// A JSON number: an integer when whole, else the double nearest the decimal.
nlohmann::json micro_json(Micro value);
nlohmann::json micro_json(const std::optional<Micro>& value);

}  // namespace ledger
