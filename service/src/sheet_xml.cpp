/*
 * Streams one worksheet's XML into a ZipPart. The constructor gives the part a provisional head,
 * and cells collect in body_ row by row. Each time body_ reaches kPiece after a row ends, it is
 * handed to the part and replaced by the part's spare buffer. finish() closes the sheet data, adds
 * the filter, margins and drawing, and gives the part a head rebuilt with the real last row. The
 * row number is kept as text in row_digits_ and is rebuilt once per row, not once per cell.
 */
#include "sheet_xml.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "utf8.h"
#include "xml_text.h"

namespace ledger {
namespace {

// Body size at which a finished row hands its text to the part. The reserve adds 64 KiB of room
// for the row that crosses the mark.
constexpr size_t kPiece = 4u << 20;
// The spreadsheet's limits on characters per cell and rows per sheet.
constexpr size_t kMaxCellChars = 32767;
constexpr unsigned kMaxRows = 1048576;

void append_uint(std::string& out, unsigned v) {
  // Enough for the ten digits of a 32-bit unsigned.
  char buf[12];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Widths as the spreadsheet stores them: characters of the default font plus
// its cell padding, in 1/256 of a character.
std::string width_text(double chars) {
  // Seven pixels per character plus five of padding, expressed in characters and rounded down to
  // 1/256. For 20: 145/7*256 ≈ 5302.86, floored to 5302, and 5302/256 = 20.7109375.
  double stored = std::floor((chars * 7 + 5) / 7 * 256) / 256;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.16g", stored);
  return buf;
}

}  // namespace

std::string column_letters(unsigned col) {
  std::string s;
  // Counts in base 26 with no zero digit. For col 27: n=28 gives 'B', then n=1 gives 'A', so the
  // result is "AB".
  for (unsigned n = col + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
  return s;
}

SheetXml::SheetXml(ZipArchive& zip, const std::string& part, std::string name, std::vector<SheetColumn> cols,
                   bool first)
    : name_(std::move(name)), cols_(std::move(cols)), first_(first) {
  for (size_t c = 0; c < cols_.size(); ++c) letters_.push_back(column_letters(static_cast<unsigned>(c)));
  // row_ starts at 1 because the header is row 0, and the sheet numbers rows from 1, so the first
  // data row is "2".
  row_digits_ = std::to_string(row_ + 1);
  // The part starts with a head for last row 0; finish() replaces it with one built from the real
  // last row.
  part_ = std::make_unique<ZipPart>(zip, part, head(0));
  body_.reserve(kPiece + (64u << 10));
}

void SheetXml::cell_start(int col, const char* rest) {
  // row_ counts from 0 with the header as row 0, so row_ == kMaxRows would be sheet row 1,048,577.
  if (row_ >= kMaxRows) throw CellRefused{row_, static_cast<unsigned>(col), false};
  if (!row_open_) {
    body_ += "<row r=\"";
    body_ += row_digits_;
    body_ += "\">";
    row_open_ = true;
  }
  // Only rows that get a cell move the dimension, so a row of empty plain texts does not widen it.
  last_row_ = row_;
  body_ += "<c r=\"";
  body_ += letters_[col];
  body_ += row_digits_;
  body_ += '"';
  if (int style = cols_[col].style) {
    body_ += " s=\"";
    append_uint(body_, static_cast<unsigned>(style));
    body_ += '"';
  }
  body_ += rest;
}

void SheetXml::text(int col, std::string_view s) {
  if (s.empty()) {
    // An unstyled empty text writes nothing and opens no row. A styled one still writes a
    // self-closing cell that carries the column's style.
    if (!cols_[col].style) return;
    cell_start(col, "/>");  // a styled empty cell
    return;
  }
  // A character takes at least a byte: only long texts need counting.
  if (s.size() > kMaxCellChars && quillory::utf8::count_chars(s) > kMaxCellChars)
    throw CellRefused{row_, static_cast<unsigned>(col), true};
  cell_start(col, " t=\"inlineStr\">");
  append_inline_string(body_, s);
  body_ += "</c>";
}

void SheetXml::number(int col, std::string_view digits) {
  cell_start(col, "><v>");
  body_ += digits;
  body_ += "</v></c>";
}

// A row with no cell still advances row_, which leaves a gap in the row numbering.
void SheetXml::next() {
  if (row_open_) body_ += "</row>";
  row_open_ = false;
  ++row_;
  row_digits_ = std::to_string(row_ + 1);
  // Pieces are handed over only between rows, so each piece ends at a </row>.
  if (body_.size() >= kPiece) {
    part_->add(std::move(body_));
    body_ = part_->spare();
    body_.reserve(kPiece + (64u << 10));
  }
}

void SheetXml::filter() {
  // Fixes the filter's extent at the rows written so far; rows added later fall outside it.
  filtered_ = true;
  filter_rows_ = rows();
}

std::string SheetXml::filter_name() const {
  if (!filtered_) return "";
  std::string quoted;
  for (char ch : name_) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
  // For a sheet named O'Neil with 10 columns and 4 data rows, the result is 'O''Neil'!$A$1:$J$5.
  return "'" + quoted + "'!$A$1:$" + letters_.back() + "$" + std::to_string(filter_rows_ + 1);
}

std::string SheetXml::head(unsigned last_row) const {
  std::string last = letters_.back() + std::to_string(last_row + 1);
  // With last column J: for last row 0, "J1" gets 6 spaces of padding; for row 1,048,575,
  // "J1048576" gets none. The head's length therefore does not depend on the last row.
  std::string pad(letters_.back().size() + 7 - last.size(), ' ');  // rows have at most 7 digits
  std::string h =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><dimension ref=\"A1:" +
      last + "\"" + pad + "/><sheetViews><sheetView " + (first_ ? "tabSelected=\"1\" " : "") +
      "workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
      "<selection pane=\"bottomLeft\"/></sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/><cols>";
  for (size_t c = 0; c < cols_.size(); ++c) {
    std::string n = std::to_string(c + 1);
    h += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" + width_text(cols_[c].width) + "\"";
    if (cols_[c].style) h += " style=\"" + std::to_string(cols_[c].style) + "\"";
    h += " customWidth=\"1\"/>";
  }
  h += "</cols><sheetData><row r=\"1\" s=\"1\" customFormat=\"1\" ht=\"26\" customHeight=\"1\">";
  for (size_t c = 0; c < cols_.size(); ++c) {
    h += "<c r=\"" + letters_[c] + "1\" s=\"1\" t=\"inlineStr\">";
    append_inline_string(h, cols_[c].header);
    h += "</c>";
  }
  return h + "</row>";
}

void SheetXml::finish() {
  // Closes a row left open; this may also hand a full piece to the part.
  if (row_open_) next();
  std::string tail = std::move(body_);
  tail += "</sheetData>";
  if (filtered_) tail += "<autoFilter ref=\"A1:" + letters_.back() + std::to_string(filter_rows_ + 1) + "\"/>";
  tail += "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>";
  if (drawing_) tail += "<drawing r:id=\"rId1\"/>";
  tail += "</worksheet>";
  // The head is rebuilt here, now that last_row_ is known.
  part_->finish(head(last_row_), tail);
  part_.reset();
}

}  // namespace ledger
