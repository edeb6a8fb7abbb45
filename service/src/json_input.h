// Reading request bodies: each helper names the field in its refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "decimal.h"
#include "utf8.h"

namespace ledger {

using nlohmann::json;

// The field, or nullptr when absent or null.
const json* field(const json& obj, const char* key);

// Text field; absent or null gives `fallback`; other types are refused.
std::string text_field(const json& obj, const char* key, const std::string& label,
                       const std::string& fallback = "");
std::optional<std::string> opt_text_field(const json& obj, const char* key, const std::string& label);

// Refuses a text past `max` characters: "<label>最多 <max> 个字符".
void limit_chars(const std::string& text, size_t max, const std::string& label);

// Positive integer id (number or numeric text).
std::optional<std::int64_t> id_value(const json& v);

// Number of characters in UTF-8 text (code points).
inline size_t utf8_length(const std::string& s) { return quillory::utf8::count_chars(s); }
std::string trim(const std::string& s);

}  // namespace ledger
