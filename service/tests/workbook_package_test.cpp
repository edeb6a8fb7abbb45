// The workbook's package: parts deflated in pieces on several threads must
// still read back as the text that was written, and cell texts must reach a
// spreadsheet as they are.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>

#include "sheet_xml.h"
#include "xml_text.h"
#include "zip_archive.h"

namespace {

// Reads four bytes little-endian by shifting in the highest byte first: the bytes 50 4B 01 02 give
// 0x02014b50.
std::uint32_t u32(const std::string& z, size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(z[at + i]);
  return v;
}
// Reads two bytes little-endian, returned widened to 32 bits.
std::uint32_t u16(const std::string& z, size_t at) {
  return static_cast<unsigned char>(z[at]) | (static_cast<unsigned char>(z[at + 1]) << 8);
}

// Every part of an archive by name, inflated through its central directory;
// a part whose size or CRC is not what the directory says fails the test.
std::map<std::string, std::string> read_zip(const std::string& z) {
  std::map<std::string, std::string> parts;
  // The end-of-central-directory record holds the entry count at offset 10 and the directory's
  // start at offset 16.
  size_t end = z.rfind(std::string("PK\x05\x06", 4));
  EXPECT_NE(end, std::string::npos);
  if (end == std::string::npos) return parts;
  size_t at = u32(z, end + 16);
  for (std::uint32_t n = u16(z, end + 10); n > 0; --n) {
    EXPECT_EQ(u32(z, at), 0x02014b50u);
    // Each central entry has its CRC at 16, packed size at 20, real size at 24, name length at 28
    // and local header offset at 42, with the name starting at 46.
    std::uint32_t crc = u32(z, at + 16), packed = u32(z, at + 20), size = u32(z, at + 24);
    std::string name = z.substr(at + 46, u16(z, at + 28));
    size_t local = u32(z, at + 42);
    EXPECT_EQ(u32(z, local + 14), crc) << name;
    // The local header's own name and extra lengths, at 26 and 28 after its 30 fixed bytes, may
    // differ from the central entry's, so the data offset is computed from them.
    size_t data = local + 30 + u16(z, local + 26) + u16(z, local + 28);
    std::string out(size, '\0');
    z_stream s{};
    // Negative window bits select raw deflate with no zlib header, which is how ZIP stores a part.
    inflateInit2(&s, -15);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data() + data));
    s.avail_in = packed;
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    // The output room is exactly the declared size, so a part that inflates to more bytes cannot
    // reach Z_STREAM_END.
    s.avail_out = size;
    EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END) << name;
    EXPECT_EQ(s.total_out, size) << name;
    inflateEnd(&s);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(out.data()), size), crc) << name;
    parts[name] = out;
    // The next entry follows the 46 fixed bytes plus the name, extra field and comment.
    at += 46 + u16(z, at + 28) + u16(z, at + 30) + u16(z, at + 32);
  }
  return parts;
}

TEST(WorkbookPackage, PartsReadBackAsWritten) {
  // Pieces of various sizes, some repeating far apart, so that the pieces'
  // windows and their order both matter; the head is rewritten at the end.
  std::vector<std::string> pieces;
  std::string whole = "HEAD-0000";
  for (int i = 0; i < 40; ++i) {
    std::string p;
    for (int k = 0; k < (i % 7 + 1) * 3000; ++k) p += "<c r=\"A" + std::to_string(i * k % 977) + "\">x</c>";
    if (i == 13) p.clear();  // an empty piece changes nothing
    pieces.push_back(p);
  }
  ledger::ZipArchive zip;
  zip.add("small.xml", "<a>b</a>");
  {
    // Closing the scope ends the part before the next add.
    ledger::ZipPart part(zip, "large.xml", "HEAD-0000");
    for (const auto& p : pieces) {
      part.add(p);
      whole += p;
    }
    part.finish("HEAD-1234", "<tail/>");
  }
  // The placeholder and the final head are both 9 bytes, so the rewrite keeps every offset.
  whole.replace(0, 9, "HEAD-1234");
  whole += "<tail/>";
  zip.add("empty.xml", "");
  auto parts = read_zip(zip.finish());
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts["small.xml"], "<a>b</a>");
  EXPECT_EQ(parts["empty.xml"], "");
  // The result is compared with == so that a failure prints sizes instead of megabytes of text.
  EXPECT_TRUE(parts["large.xml"] == whole) << parts["large.xml"].size() << " bytes, not " << whole.size();
}

// Only &, < and > are escaped, while quotes, newlines and tabs stay. Other control characters
// become _xHHHH_ with four uppercase hex digits, and leading or trailing whitespace adds
// xml:space="preserve".
TEST(WorkbookPackage, CellTextsAsASpreadsheetReadsThem) {
  struct Case {
    std::string text, xml;
  } cases[] = {
      {"水洗砂", "<is><t>水洗砂</t></is>"},
      {"a & <b> \"c\" 'd'", "<is><t>a &amp; &lt;b&gt; \"c\" 'd'</t></is>"},
      {"一\n二\t三", "<is><t>一\n二\t三</t></is>"},
      {"a\rb\x01" "c\x1f", "<is><t>a_x000D_b_x0001_c_x001F_</t></is>"},
      {std::string("a\0b", 3), "<is><t>a_x0000_b</t></is>"},
      {"  lead", "<is><t xml:space=\"preserve\">  lead</t></is>"},
      {"trail\n", "<is><t xml:space=\"preserve\">trail\n</t></is>"},
  };
  for (const auto& c : cases) {
    std::string out;
    ledger::append_inline_string(out, c.text);
    EXPECT_EQ(out, c.xml) << c.text;
  }
}

TEST(WorkbookPackage, SheetNamesItsLastCellAndRefusesWhatACellCannotHold) {
  ledger::ZipArchive zip;
  ledger::SheetXml sheet(zip, "xl/worksheets/sheet1.xml", "O'Brien 的表",
                         {{"甲", 10, ledger::kPlain}, {"乙", 12, ledger::kMoneyStyle}}, true);
  for (int r = 0; r < 120000; ++r) {
    sheet.text(0, "行" + std::to_string(r));
    // With the header in row 1, r=0 fills row 2, whose empty text gives <c r="B2" s="2"/>, and r=1
    // fills row 3 with 12.5.
    if (r % 2) sheet.number(1, "12.5");
    else sheet.text(1, "");  // a styled empty cell is still a cell
    sheet.next();
  }
  sheet.filter();
  sheet.text(0, "after the filter");
  sheet.next();
  // 32768 characters are refused and 32767 are accepted. The refused call leaves no cell behind,
  // since A120004 never appears and the dimension ends at row 120003.
  try {
    sheet.text(0, std::string(32768, 'x'));
    ADD_FAILURE() << "a text past a cell's size was written";
  } catch (const ledger::CellRefused& e) {
    EXPECT_EQ(e.row, 120002u);
    EXPECT_EQ(e.col, 0u);
    EXPECT_TRUE(e.too_long);
  }
  sheet.text(0, std::string(32767, 'x'));
  sheet.next();
  EXPECT_EQ(sheet.rows(), 120002u);
  // The sheet name is quoted with its apostrophe doubled, and the range is absolute, covering the
  // header and the rows written before filter().
  EXPECT_EQ(sheet.filter_name(), "'O''Brien 的表'!$A$1:$B$120001");
  sheet.finish();
  auto parts = read_zip(zip.finish());
  const std::string& xml = parts["xl/worksheets/sheet1.xml"];
  EXPECT_NE(xml.find("<dimension ref=\"A1:B120003\""), std::string::npos) << xml.substr(0, 300);
  EXPECT_NE(xml.find("<autoFilter ref=\"A1:B120001\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<c r=\"B2\" s=\"2\"/><"), std::string::npos);
  EXPECT_NE(xml.find("<c r=\"B3\" s=\"2\"><v>12.5</v></c>"), std::string::npos);
  EXPECT_NE(xml.find("<row r=\"120002\"><c r=\"A120002\" t=\"inlineStr\"><is><t>after the filter</t></is></c></row>"),
            std::string::npos);
  EXPECT_EQ(xml.find("A120004"), std::string::npos);
}

}  // namespace
