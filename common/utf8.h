#pragma once
// UTF-8 rules shared by the program and the ledger service. Well-formed means
// the shortest form, no surrogates and nothing above U+10FFFF.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillory::utf8 {

// Length (1-4) of the well-formed character at text[pos], or 0 when the bytes
// there do not start one.
std::size_t char_length(std::string_view text, std::size_t pos);

// Length (at least 1) of the ill-formed sequence at text[pos]: its maximal
// subpart, the longest start of a well-formed character found there.
std::size_t ill_formed_length(std::string_view text, std::size_t pos);

bool is_valid(std::string_view text);

// The repair rule of browsers' decoders and of lossy path text: every maximal
// ill-formed subpart becomes one U+FFFD.
std::string replace_ill_formed(std::string_view text);

// Characters of text, counted as after replace_ill_formed.
std::size_t count_chars(std::string_view text);

// Appends the UTF-8 form of a code point; false (nothing appended) for a
// surrogate or a value above U+10FFFF.
bool append(std::string& out, std::uint32_t code_point);

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace quillory::utf8
