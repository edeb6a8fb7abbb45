/*
 * Writes every package part of the .xlsx except the sheets' rows: the content types, the
 * relationship files, the document properties, the fixed style sheet and theme, the sheet list,
 * and an optional single picture. add_package_parts and add_sheet_list both number the sheets 1..N
 * in list order, and that numbering ties sheetN.xml, rIdN and sheetId together, so both must get
 * the sheets in the same order. The picture is recognised by picture_of, then named in the content
 * types by add_package_parts, and its drawing and media parts are written by add_picture.
 */
#include "workbook_parts.h"

#include <sodium.h>

#include "xml_text.h"

namespace ledger {
namespace {

const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char* kRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
const char* kDocRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* kSheetType = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

// A picture is shown 96 pixels square; rows are 20 pixels high, and the
// column it sits in is wider than that.
constexpr unsigned kPictureSide = 96, kRowPx = 20, kEmuPerPx = 9525;

// Reads the pixel size from the image header and fails on anything that does not parse. For PNG,
// the IHDR width and height are big-endian at bytes 16..23. For JPEG, the segments after the
// two-byte start marker are walked by their lengths until a start-of-frame marker is found.
bool image_size(const std::string& img, bool png, int& w, int& h) {
  auto u = [&](size_t i) { return static_cast<unsigned char>(img[i]); };
  if (png) {
    if (img.size() < 24) return false;
    w = (u(16) << 24) | (u(17) << 16) | (u(18) << 8) | u(19);
    h = (u(20) << 24) | (u(21) << 16) | (u(22) << 8) | u(23);
    return w > 0 && h > 0;
  }
  size_t i = 2;
  while (i + 9 < img.size()) {
    if (u(i) != 0xFF) return false;
    unsigned marker = u(i + 1);
    size_t len = (u(i + 2) << 8) | u(i + 3);
    // Markers C0..CF are frame headers except C4, C8 and CC, which are not. Their height comes
    // before their width.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      h = (u(i + 5) << 8) | u(i + 6);
      w = (u(i + 7) << 8) | u(i + 8);
      return w > 0 && h > 0;
    }
    // The segment length counts its own two bytes but not the marker, hence the 2 + len.
    i += 2 + len;
  }
  return false;
}

std::string relationship(const std::string& id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
}

std::string xml_text(const std::string& s) {
  std::string out;
  append_xml_text(out, s);
  return out;
}

// cellXfs index 0 is the default, 1 is bold white on the dark fill for headers, and 2, 3 and 4
// apply the "0.00", "0.###" and "0" formats. Sheets that pick a style by index depend on this
// order.
const char* kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts count=\"3\">"
    "<numFmt numFmtId=\"164\" formatCode=\"0.00\"/><numFmt numFmtId=\"165\" formatCode=\"0.###\"/>"
    "<numFmt numFmtId=\"166\" formatCode=\"0\"/></numFmts><fonts count=\"2\"><font><sz val=\"11\"/>"
    "<color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/><scheme val=\"minor\"/></font><font><b/>"
    "<sz val=\"11\"/><color rgb=\"FFFFFFFF\"/><name val=\"Calibri\"/><family val=\"2\"/><scheme val=\"minor\"/>"
    "</font></fonts><fills count=\"3\"><fill><patternFill "
    "patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill><fill><patternFill "
    "patternType=\"solid\"><fgColor rgb=\"FF3B4F6B\"/><bgColor indexed=\"64\"/></patternFill></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"5\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\"/>"
    "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"166\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
    "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";

}  // namespace

// The prefixes are tried in order, and "jpg" and "jpeg" both yield the extension "jpeg". Only the
// bytes and the extension are filled in here, so the caller sets the sheet, row, col and left_px.
std::optional<WorkbookPicture> picture_of(const std::string& logo) {
  for (const char* kind : {"png", "jpeg", "jpg"}) {
    std::string prefix = std::string("data:image/") + kind + ";base64,";
    if (logo.compare(0, prefix.size(), prefix) != 0) continue;
    std::string b64 = logo.substr(prefix.size());
    WorkbookPicture p;
    // Base64 decodes to fewer bytes than its text, so the text's length is always room enough. The
    // buffer is then cut to the decoded length.
    p.bytes.assign(b64.size(), '\0');
    size_t len = 0;
    // Spaces and line breaks in the payload are skipped, and any other bad character or padding
    // rejects the picture.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(p.bytes.data()), p.bytes.size(), b64.c_str(), b64.size(),
                          " \n\r", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
      return std::nullopt;
    p.bytes.resize(len);
    bool png = std::string(kind) == "png";
    int w = 0, h = 0;
    // The size is only checked here, so bytes that do not parse as the claimed format give no
    // picture.
    if (!image_size(p.bytes, png, w, h)) return std::nullopt;
    p.extension = png ? "png" : "jpeg";
    return p;
  }
  return std::nullopt;
}

void add_package_parts(ZipArchive& zip, const std::vector<std::string>& sheet_names,
                       const std::optional<WorkbookPicture>& picture, std::time_t created) {
  std::string types = std::string(kXmlHead) +
                      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  // A picture needs a Default entry for its extension, because the media part is matched by
  // extension and not by an Override.
  if (picture)
    types += "<Default Extension=\"" + picture->extension + "\" ContentType=\"image/" + picture->extension + "\"/>";
  types +=
      "<Override PartName=\"/docProps/app.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
      "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
      "<Override PartName=\"/xl/theme/theme1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  // Sheet i of the list is the part sheet(i+1).xml, which matches the targets in
  // workbook.xml.rels.
  for (size_t i = 0; i < sheet_names.size(); ++i)
    types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i + 1) + ".xml\" ContentType=\"" +
             kSheetType + "\"/>";
  if (picture)
    types += "<Override PartName=\"/xl/drawings/drawing1.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>";
  types += "</Types>";
  zip.add("[Content_Types].xml", types);

  zip.add("_rels/.rels", std::string(kXmlHead) + "<Relationships xmlns=\"" + kRelsNs + "\">" +
                             relationship("rId1", std::string(kDocRel) + "/officeDocument", "xl/workbook.xml") +
                             relationship("rId2", std::string(kRelsNs) + "/metadata/core-properties", "docProps/core.xml") +
                             relationship("rId3", std::string(kDocRel) + "/extended-properties", "docProps/app.xml") +
                             "</Relationships>");

  std::string app = std::string(kXmlHead) +
                    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
                    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
                    "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
                    "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr>"
                    "</vt:variant><vt:variant><vt:i4>" +
                    std::to_string(sheet_names.size()) +
                    "</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"" +
                    std::to_string(sheet_names.size()) + "\" baseType=\"lpstr\">";
  for (const auto& n : sheet_names) app += "<vt:lpstr>" + xml_text(n) + "</vt:lpstr>";
  app +=
      "</vt:vector></TitlesOfParts><Company></Company><LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
      "<HyperlinksChanged>false</HyperlinksChanged><AppVersion>12.0000</AppVersion></Properties>";
  zip.add("docProps/app.xml", app);

  // created is written as UTC with a "Z", and it serves as both the created and the modified time.
  char when[32];
  std::tm tm{};
  gmtime_r(&created, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  zip.add("docProps/core.xml",
          std::string(kXmlHead) +
              "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
              "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
              "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
              "<dc:creator>Quillory</dc:creator><cp:lastModifiedBy>Quillory</cp:lastModifiedBy>"
              "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" +
              when + "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + when +
              "</dcterms:modified></cp:coreProperties>");

  std::string rels = std::string(kXmlHead) + "<Relationships xmlns=\"" + kRelsNs + "\">";
  // The sheets take rId1..rIdN, so add_sheet_list can refer to sheet i+1 as rId(i+1). The theme
  // and styles take the next two ids after the sheets, so they never collide with a sheet.
  for (size_t i = 0; i < sheet_names.size(); ++i)
    rels += relationship("rId" + std::to_string(i + 1), std::string(kDocRel) + "/worksheet",
                         "worksheets/sheet" + std::to_string(i + 1) + ".xml");
  rels += relationship("rId" + std::to_string(sheet_names.size() + 1), std::string(kDocRel) + "/theme", "theme/theme1.xml");
  rels += relationship("rId" + std::to_string(sheet_names.size() + 2), std::string(kDocRel) + "/styles", "styles.xml");
  rels += "</Relationships>";
  zip.add("xl/_rels/workbook.xml.rels", rels);
  zip.add("xl/styles.xml", std::string(kXmlHead) + kStyles);
  zip.add("xl/theme/theme1.xml", std::string(kXmlHead) + kWorkbookTheme);
}

void add_sheet_list(ZipArchive& zip, const std::vector<SheetXml*>& sheets) {
  std::string book = std::string(kXmlHead) +
                     "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
                     kDocRel +
                     "\"><fileVersion appName=\"xl\" lastEdited=\"4\" lowestEdited=\"4\" rupBuild=\"4505\"/>"
                     "<workbookPr defaultThemeVersion=\"124226\"/><bookViews><workbookView xWindow=\"240\" "
                     "yWindow=\"15\" windowWidth=\"16095\" windowHeight=\"9660\"/></bookViews><sheets>";
  std::string names;
  // A defined name's localSheetId counts from 0, while sheetId and rId count from 1.
  for (size_t i = 0; i < sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    book += "<sheet name=\"" + xml_text(sheets[i]->name()) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    std::string range = sheets[i]->filter_name();
    // A sheet without a filter range gets no _FilterDatabase name, and the definedNames element is
    // left out when no sheet has one.
    if (!range.empty())
      names += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + std::to_string(i) +
               "\" hidden=\"1\">" + xml_text(range) + "</definedName>";
  }
  book += "</sheets>";
  if (!names.empty()) book += "<definedNames>" + names + "</definedNames>";
  // fullCalcOnLoad makes the reader recompute any formulas on opening.
  book += "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
  zip.add("xl/workbook.xml", book);
}

void add_picture(ZipArchive& zip, const WorkbookPicture& p) {
  // The sheet's own relationship file points at the single drawing as rId1, and the drawing points
  // at image1 as rId1 in turn.
  std::string sheet = std::to_string(p.sheet + 1);
  zip.add("xl/worksheets/_rels/sheet" + sheet + ".xml.rels",
          std::string(kXmlHead) + "<Relationships xmlns=\"" + kRelsNs + "\">" +
              relationship("rId1", std::string(kDocRel) + "/drawing", "../drawings/drawing1.xml") + "</Relationships>");
  zip.add("xl/drawings/_rels/drawing1.xml.rels",
          std::string(kXmlHead) + "<Relationships xmlns=\"" + kRelsNs + "\">" +
              relationship("rId1", std::string(kDocRel) + "/image", "../media/image1." + p.extension) +
              "</Relationships>");
  // Widened to 64 bits before multiplying, so a large pixel offset still converts to EMU.
  auto emu = [](unsigned px) { return std::to_string(static_cast<unsigned long long>(px) * kEmuPerPx); };
  std::string col = std::to_string(p.col);
  std::string side = emu(kPictureSide);
  // The anchor starts at the top left of (col, row) and ends in the same column, 96 px into it.
  // Its end is row + 4 at a row offset of 16 px: 96 / 20 = 4 rows with 96 % 20 = 16 px left over.
  // The xfrm gives the same box in absolute EMU, with x from left_px and y from row * 20 px.
  zip.add("xl/drawings/drawing1.xml",
          std::string(kXmlHead) +
              "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
              "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><xdr:twoCellAnchor editAs=\"oneCell\">"
              "<xdr:from><xdr:col>" + col + "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" + std::to_string(p.row) +
              "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>" + col + "</xdr:col><xdr:colOff>" +
              side + "</xdr:colOff><xdr:row>" + std::to_string(p.row + kPictureSide / kRowPx) +
              "</xdr:row><xdr:rowOff>" + emu(kPictureSide % kRowPx) +
              "</xdr:rowOff></xdr:to><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"2\" name=\"Picture 1\"/><xdr:cNvPicPr>"
              "<a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr><xdr:blipFill><a:blip xmlns:r=\"" +
              kDocRel +
              "\" r:embed=\"rId1\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr><a:xfrm>"
              "<a:off x=\"" + emu(p.left_px) + "\" y=\"" + emu(p.row * kRowPx) + "\"/><a:ext cx=\"" + side +
              "\" cy=\"" + side +
              "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic><xdr:clientData/>"
              "</xdr:twoCellAnchor></xdr:wsDr>");
  zip.add("xl/media/image1." + p.extension, p.bytes);
}

}  // namespace ledger
