// Texts inside the workbook's XML.
#pragma once

#include <string>
#include <string_view>

namespace ledger {

// Appends `s` as the characters of an element: &, < and > as entities, and
// control characters other than tab and line feed as _xHHHH_, which is how
// spreadsheets carry the ones XML cannot hold.
void append_xml_text(std::string& out, std::string_view s);

// <is><t>…</t></is>, keeping spaces at either end.
void append_inline_string(std::string& out, std::string_view s);

}  // namespace ledger
