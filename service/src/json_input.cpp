/*
 * Checks and extracts values from parsed JSON request bodies. Each helper refuses a wrong type or
 * size by throwing `invalid` with a message built from the caller's label, and treats a null
 * member as if it were absent.
 */
#include "json_input.h"

#include <cmath>

#include "api_error.h"

namespace ledger {

const json* field(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string text_field(const json& obj, const char* key, const std::string& label,
                       const std::string& fallback) {
  auto v = opt_text_field(obj, key, label);
  return v ? *v : fallback;
}

std::optional<std::string> opt_text_field(const json& obj, const char* key, const std::string& label) {
  const json* v = field(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw invalid(label + "必须是文本");
  return v->get<std::string>();
}

void limit_chars(const std::string& text, size_t max, const std::string& label) {
  // Bytes bound characters from above, so most texts need no count.
  if (text.size() > max && utf8_length(text) > max) throw invalid(label + "最多 " + std::to_string(max) + " 个字符");
}

// Accepts an id given as an unsigned, signed or float number, or as digit-only text, and answers
// nullopt for zero, negatives and anything else; 3.0 gives 3, while 3.5 and "-1" give nullopt.
std::optional<std::int64_t> id_value(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u == 0 || u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    return i > 0 ? std::optional(i) : std::nullopt;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The float must be whole and below 9e15, where a double still holds every integer exactly.
    if (d >= 1 && d < 9e15 && std::floor(d) == d) return static_cast<std::int64_t>(d);
    return std::nullopt;
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // At most 18 digits, so out * 10 cannot overflow int64; leading zeros pass ("007" is 7), while
    // "0" is refused below.
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::int64_t out = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      out = out * 10 + (c - '0');
    }
    return out > 0 ? std::optional(out) : std::nullopt;
  }
  return std::nullopt;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace ledger
