/*
 * Converts decimal text and JSON numbers into integer millionths and back, and does rounded
 * arithmetic on them. scan_decimal is the one parser. parse_micro keeps its rounded value, while
 * read_micro_text refuses any value that lost a nonzero digit. read_micro sends JSON integers
 * straight through and sends floats and strings along the text path. All rounding goes through
 * div_round, half away from zero, on 128-bit intermediates, and all output is built by
 * append_micro.
 */
#include "decimal.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace ledger {
namespace {

__extension__ using Wide = __int128;  // products of two millionths need 128 bits

// 1e12 units is 1e18 millionths, below INT64_MAX (about 9.22e18), so an accepted value can be
// negated and cast back to Micro without overflow.
constexpr Micro kLimit = Wide(1'000'000'000'000) * kMicroPerUnit;  // 1e12 units

// Division truncates toward zero and the remainder takes the dividend's sign, so comparing twice
// the magnitude of the remainder with a positive divisor rounds halves away from zero. For
// example, -15/10 gives q=-1, |r|=5, and 10>=10 moves q to -2, while 14/10 stays 1.
Wide div_round(Wide value, Wide divisor) {
  Wide q = value / divisor;
  Wide r = value % divisor;
  if (r < 0) r = -r;
  if (r * 2 >= divisor) q += value < 0 ? -1 : 1;
  return q;
}

// Reads decimal text into millionths, rounding half away from zero at the
// sixth decimal; `exact` tells whether anything was rounded away.
struct Scan {
  enum { ok, not_a_number, too_large } status = ok;
  Micro value = 0;
  bool exact = true;
};

Scan scan_decimal(std::string_view text) {
  Scan out;
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  size_t end = text.size();
  while (end > i && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  text = text.substr(i, end - i);
  // Every early return below reports not_a_number; only a fully read number reaches the switch to
  // ok.
  out.status = Scan::not_a_number;
  if (text.empty()) return out;

  size_t pos = 0;
  bool negative = false;
  if (text[pos] == '+' || text[pos] == '-') negative = text[pos++] == '-';

  // Significant digits (at most 40 kept) and the decimal exponent they carry.
  std::string digits;
  int exponent = 0;
  bool any_digit = false, seen_point = false, dropped_nonzero = false;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c >= '0' && c <= '9') {
      any_digit = true;
      // Leading zeros are not kept, but after the point each one still lowers the exponent. "0.05"
      // ends as digits "5" with exponent -2.
      if (digits.empty() && c == '0') {
        if (seen_point) --exponent;
        continue;
      }
      // Past 40 kept digits, integer digits only raise the exponent, while fractional ones are
      // dropped and only noted if nonzero, which makes the value inexact.
      if (digits.size() < 40) {
        digits.push_back(c);
        if (seen_point) --exponent;
      } else if (!seen_point) {
        ++exponent;
      } else if (c != '0') {
        dropped_nonzero = true;
      }
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      // A second point or any other character ends the digits; only an exponent may follow.
      break;
    }
  }
  if (!any_digit) return out;
  if (pos < text.size()) {
    if (text[pos] != 'e' && text[pos] != 'E') return out;
    ++pos;
    bool exp_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) exp_negative = text[pos++] == '-';
    if (pos >= text.size()) return out;
    int e = 0;
    for (; pos < text.size(); ++pos) {
      char c = text[pos];
      if (c < '0' || c > '9') return out;
      // The exponent stops growing once it reaches 10000, so it stays below 100000; any such
      // exponent is refused or rounded to zero further on.
      if (e < 10000) e = e * 10 + (c - '0');
    }
    exponent += exp_negative ? -e : e;
  }
  out.status = Scan::ok;
  out.exact = !dropped_nonzero;
  // Digits that were all zeros read as an exact 0, whatever the exponent or sign.
  if (digits.empty()) return out;

  // value = digits × 10^exponent; scale to millionths.
  int shift = exponent + 6;
  // digits.size()+shift is how many digits the millionths have before the point. Over 20 cannot be
  // within kLimit, and the check also keeps the multiply loop below from running on a huge
  // exponent. For example, "1e13" gives 1+19=20, passes here, and is refused at the kLimit check.
  if (static_cast<int>(digits.size()) + shift > 20) {
    out.status = Scan::too_large;
    return out;
  }
  Wide mantissa = 0;
  if (shift >= 0) {
    for (char c : digits) mantissa = mantissa * 10 + (c - '0');
    for (int k = 0; k < shift; ++k) mantissa *= 10;
  } else {
    // keep is how many digits survive. For "1.0000005", digits "10000005" with shift -1 keep 7,
    // and the '5' at index 7 rounds 1000000 up to 1000001. When keep is negative the mantissa
    // stays 0.
    int keep = static_cast<int>(digits.size()) + shift;
    for (int k = 0; k < keep; ++k) mantissa = mantissa * 10 + (digits[k] - '0');
    for (size_t k = static_cast<size_t>(std::max(keep, 0)); k < digits.size(); ++k)
      if (digits[k] != '0') out.exact = false;
    // The magnitude is rounded here and the sign is applied afterwards, which gives half away from
    // zero.
    if (keep >= 0 && digits[keep] >= '5') ++mantissa;
  }
  if (mantissa > kLimit) {
    out.status = Scan::too_large;
    return out;
  }
  out.value = static_cast<Micro>(negative ? -mantissa : mantissa);
  return out;
}

}  // namespace

std::optional<Micro> parse_micro(std::string_view text) {
  Scan s = scan_decimal(text);
  if (s.status != Scan::ok) return std::nullopt;
  return s.value;
}

MicroReading read_micro_text(std::string_view text) {
  Scan s = scan_decimal(text);
  if (s.status == Scan::not_a_number) return {0, NumberFault::not_a_number};
  if (s.status == Scan::too_large) return {0, NumberFault::too_large};
  // Trailing zeros past the sixth decimal, as in "1.50000000", still count as exact.
  if (!s.exact) return {0, NumberFault::too_precise};
  return {s.value, NumberFault::none};
}

MicroReading read_micro(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    constexpr std::int64_t limit = kLimit / kMicroPerUnit;
    // An unsigned JSON integer is compared as uint64, since one above INT64_MAX would not fit the
    // signed comparison. The limit check comes before multiplying by kMicroPerUnit so the product
    // fits.
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() > static_cast<std::uint64_t>(limit)
                                   : std::abs(value.get<std::int64_t>()) > limit)
      return {0, NumberFault::too_large};
    return {value.get<std::int64_t>() * kMicroPerUnit, NumberFault::none};
  }
  if (value.is_number_float()) return read_micro_text(value.dump());
  if (value.is_string()) return read_micro_text(value.get_ref<const std::string&>());
  // Booleans, null, arrays and objects are refused.
  return {0, NumberFault::not_a_number};
}

std::optional<Micro> micro_from_json(const nlohmann::json& value) {
  MicroReading r = read_micro(value);
  if (!r) return std::nullopt;
  return r.value;
}

// For example, 12345 to kCent gives div_round(12345, 10000)=1, which is 10000; 15000 rounds to
// 20000.
Micro round_to(Micro value, Micro step) {
  return static_cast<Micro>(div_round(value, step) * step);
}

std::optional<Micro> mul_round(Micro a, Micro b, Micro step) {
  // For example, 1.5×2.345 is 1500000×2345000 = 3517500000000. Dividing by 1e6×kCent gives 351.75,
  // which rounds to 352 and makes 3520000, that is 3.52.
  Wide product = Wide(a) * Wide(b);  // in 1e-12
  Wide rounded = div_round(product, Wide(kMicroPerUnit) * step) * step;
  // The range is checked on the 128-bit result, so only a result that does not fit in int64
  // becomes nullopt.
  if (rounded > INT64_MAX || rounded < INT64_MIN) return std::nullopt;
  return static_cast<Micro>(rounded);
}

void append_micro(std::string& out, Micro value) {
  char text[32];  // "-9223372036854.775808" at most
  char* p = text;
  if (value < 0) *p++ = '-';
  // Negating in unsigned arithmetic gives INT64_MIN its magnitude too.
  std::uint64_t abs = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  p = std::to_chars(p, text + sizeof text, abs / kMicroPerUnit).ptr;
  if (std::uint64_t frac = abs % kMicroPerUnit) {
    *p++ = '.';
    int digits = 6;
    // Trailing zeros are stripped and the digits are written from the right. 12500000 gives 12 and
    // frac 500000, which becomes 5 with one digit: "12.5". A frac of 1 keeps six digits:
    // "0.000001".
    for (; frac % 10 == 0; frac /= 10) --digits;
    for (int i = digits - 1; i >= 0; --i, frac /= 10) p[i] = static_cast<char>('0' + frac % 10);
    p += digits;
  }
  out.append(text, p);
}

std::string micro_text(Micro value) {
  std::string out;
  append_micro(out, value);
  return out;
}

nlohmann::json micro_json(Micro value) {
  if (value % kMicroPerUnit == 0) return value / kMicroPerUnit;
  // The shortest decimal text is parsed by strtod into the nearest double.
  return std::strtod(micro_text(value).c_str(), nullptr);
}

nlohmann::json micro_json(const std::optional<Micro>& value) {
  if (!value) return nullptr;
  return micro_json(*value);
}

}  // namespace ledger
