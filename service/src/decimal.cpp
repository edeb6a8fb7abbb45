#include "decimal.h"

#include <cctype>
#include <cstdlib>

namespace ledger {
namespace {

__extension__ using Wide = __int128;  // products of two millionths need 128 bits

constexpr Wide kLimit = Wide(1'000'000'000'000) * kMicroPerUnit;  // 1e12 units

Wide div_round(Wide value, Wide divisor) {
  Wide q = value / divisor;
  Wide r = value % divisor;
  if (r < 0) r = -r;
  if (r * 2 >= divisor) q += value < 0 ? -1 : 1;
  return q;
}

}  // namespace

std::optional<Micro> parse_micro(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  size_t end = text.size();
  while (end > i && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  text = text.substr(i, end - i);
  if (text.empty()) return std::nullopt;

  size_t pos = 0;
  bool negative = false;
  if (text[pos] == '+' || text[pos] == '-') negative = text[pos++] == '-';

  // Collect significant digits and the decimal exponent they carry.
  std::string digits;
  int exponent = 0;
  bool any_digit = false;
  bool seen_point = false;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c >= '0' && c <= '9') {
      any_digit = true;
      if (digits.empty() && c == '0') {
        if (seen_point) --exponent;
        continue;
      }
      if (digits.size() < 40) {
        digits.push_back(c);
        if (seen_point) --exponent;
      } else if (!seen_point) {
        ++exponent;
      }
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (!any_digit) return std::nullopt;
  if (pos < text.size()) {
    if (text[pos] != 'e' && text[pos] != 'E') return std::nullopt;
    ++pos;
    bool exp_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) exp_negative = text[pos++] == '-';
    if (pos >= text.size()) return std::nullopt;
    int e = 0;
    for (; pos < text.size(); ++pos) {
      char c = text[pos];
      if (c < '0' || c > '9') return std::nullopt;
      if (e < 10000) e = e * 10 + (c - '0');
    }
    exponent += exp_negative ? -e : e;
  }
  if (digits.empty()) return Micro{0};

  // value = digits × 10^exponent; scale to millionths.
  int shift = exponent + 6;
  if (static_cast<int>(digits.size()) + shift > 20) return std::nullopt;
  Wide mantissa = 0;
  if (shift >= 0) {
    for (char c : digits) mantissa = mantissa * 10 + (c - '0');
    for (int k = 0; k < shift; ++k) mantissa *= 10;
  } else {
    int keep = static_cast<int>(digits.size()) + shift;
    if (keep < 0) return Micro{0};
    for (int k = 0; k < keep; ++k) mantissa = mantissa * 10 + (digits[k] - '0');
    if (keep < static_cast<int>(digits.size()) && digits[keep] >= '5') ++mantissa;
  }
  if (mantissa > kLimit) return std::nullopt;
  return static_cast<Micro>(negative ? -mantissa : mantissa);
}

std::optional<Micro> micro_from_json(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      auto u = value.get<std::uint64_t>();
      if (u > 1'000'000'000'000ULL) return std::nullopt;
      return static_cast<Micro>(u) * kMicroPerUnit;
    }
    auto v = value.get<std::int64_t>();
    if (v > 1'000'000'000'000LL || v < -1'000'000'000'000LL) return std::nullopt;
    return v * kMicroPerUnit;
  }
  if (value.is_number_float()) return parse_micro(value.dump());
  if (value.is_string()) return parse_micro(value.get_ref<const std::string&>());
  return std::nullopt;
}

Micro round_to(Micro value, Micro step) {
  return static_cast<Micro>(div_round(value, step) * step);
}

Micro mul_round(Micro a, Micro b, Micro step) {
  Wide product = Wide(a) * Wide(b);  // in 1e-12
  return static_cast<Micro>(div_round(product, Wide(kMicroPerUnit) * step) * step);
}

std::string micro_text(Micro value) {
  bool negative = value < 0;
  std::uint64_t abs = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string out = std::to_string(abs / kMicroPerUnit);
  std::uint64_t frac = abs % kMicroPerUnit;
  if (frac != 0) {
    std::string f = std::to_string(frac);
    f.insert(0, 6 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    out += '.' + f;
  }
  return negative ? '-' + out : out;
}

nlohmann::json micro_json(Micro value) {
  if (value % kMicroPerUnit == 0) return value / kMicroPerUnit;
  return std::strtod(micro_text(value).c_str(), nullptr);
}

nlohmann::json micro_json(const std::optional<Micro>& value) {
  if (!value) return nullptr;
  return micro_json(*value);
}

}  // namespace ledger
