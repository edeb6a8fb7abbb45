// The parts of a workbook package other than the sheets' rows: content
// types, relationships, properties, the style sheet, the sheet list with
// each filter's range, and the one picture a workbook may carry.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "sheet_xml.h"
#include "zip_archive.h"

namespace ledger {

extern const char* const kWorkbookTheme;

struct WorkbookPicture {
  std::string bytes;
  std::string extension;  // "png" or "jpeg"
  int sheet;              // from 0
  unsigned row, col;      // its top left cell, from 0
  unsigned left_px;       // the width of the columns left of it
};

// The picture of a "data:image/png;base64," or JPEG data URL, or none when it
// is no such picture.
std::optional<WorkbookPicture> picture_of(const std::string& data_url);

// Content types, package relationships and properties; written first.
void add_package_parts(ZipArchive& zip, const std::vector<std::string>& sheet_names,
                       const std::optional<WorkbookPicture>& picture, std::time_t created);
// The sheet list with the filters' ranges, written once the sheets are.
void add_sheet_list(ZipArchive& zip, const std::vector<SheetXml*>& sheets);
void add_picture(ZipArchive& zip, const WorkbookPicture& picture);

}  // namespace ledger
