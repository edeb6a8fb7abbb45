/*
 * Turns a typed user name into its shown form and its key using utf8proc. The name is
 * NFKC-normalised and trimmed, then walked code point by code point to refuse invisible characters
 * and to count its length. The key is the NFKC case-folded form of the shown text; user_name_key
 * can also be called on its own for a stored name.
 */
#include "user_names.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include "api_error.h"
#include "json_input.h"

namespace ledger {
namespace {

// Counted in code points after normalisation.
constexpr size_t kMaxChars = 64;

using Mapped = std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)>;

std::string mapped(const std::string& s, utf8proc_uint8_t* (*form)(const utf8proc_uint8_t*)) {
  // utf8proc returns a malloc'd buffer, freed here with std::free. A null result, meaning text it
  // cannot map, becomes a 400.
  Mapped out(form(reinterpret_cast<const utf8proc_uint8_t*>(s.c_str())), &std::free);
  if (!out) throw invalid("账号不是有效的文字");
  return reinterpret_cast<const char*>(out.get());
}

// Characters that do not show, or show as something else.
bool invisible(utf8proc_int32_t cp) {
  const utf8proc_property_t* p = utf8proc_get_property(cp);
  if (p->ignorable) return true;
  switch (p->category) {
    case UTF8PROC_CATEGORY_CC:  // controls, NUL included
    case UTF8PROC_CATEGORY_CF:  // format: zero-width spaces and joiners, bidi marks
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:  // not assigned
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

}  // namespace

UserName read_user_name(const std::string& typed) {
  // A NUL would end the text for the normaliser: refuse it first.
  if (typed.find('\0') != std::string::npos) throw invalid("账号不能包含控制字符或不可见字符");
  UserName u;
  // Normalising first turns, for example, a fullwidth Ａ into A before the trim and the checks.
  u.shown = trim(mapped(typed, utf8proc_NFKC));
  if (u.shown.empty()) throw invalid("请填写账号");
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(u.shown.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(u.shown.size());
  size_t chars = 0;
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) throw invalid("账号不是有效的文字");
    if (invisible(cp)) throw invalid("账号不能包含控制字符或不可见字符");
    p += n;
    left -= n;
    ++chars;
  }
  // The count is taken after NFKC, so a ligature such as ﬁ counts as two characters.
  if (chars > kMaxChars) throw invalid("账号最多 64 个字符");
  u.key = user_name_key(u.shown);
  return u;
}

std::string user_name_key(const std::string& name) {
  // A name containing NUL is returned as it is, because the normaliser would stop at the NUL.
  if (name.find('\0') != std::string::npos) return name;
  return mapped(name, utf8proc_NFKC_Casefold);
}

}  // namespace ledger
