/*
 * Escapes text for the workbook's XML by copying runs of ordinary bytes in one go and rewriting
 * only the bytes that need it. append_inline_string wraps that escaped text as an inline string
 * cell.
 */
#include "xml_text.h"

namespace ledger {
namespace {

// Bytes from 0x20 up pass unchanged, so UTF-8 sequences are copied as they are. Below 0x20, only
// tab and line feed pass, so even a carriage return gets escaped.
bool plain(unsigned char c) { return c >= 0x20 ? c != '&' && c != '<' && c != '>' : c == '\t' || c == '\n'; }

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

void append_xml_text(std::string& out, std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
    while (run < end && plain(static_cast<unsigned char>(*run))) ++run;
    out.append(p, run);
    if (run == end) break;
    switch (*run) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Only control bytes reach here, so their top hex digit is 0 or 1. For example, 0x0D becomes
      // "_x000D_".
      default: {
        auto c = static_cast<unsigned char>(*run);
        out += "_x00";
        out += hex[c >> 4];
        out += hex[c & 15];
        out += '_';
      }
    }
    p = run + 1;
  }
}

void append_inline_string(std::string& out, std::string_view s) {
  // Without xml:space="preserve", readers may drop leading or trailing whitespace, so it is added
  // only when an end is a space, for example " a".
  bool keep = !s.empty() && (space(s.front()) || space(s.back()));
  out += keep ? "<is><t xml:space=\"preserve\">" : "<is><t>";
  append_xml_text(out, s);
  out += "</t></is>";
}

}  // namespace ledger
