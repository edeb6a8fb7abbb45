// One worksheet's XML written row by row into a part of the workbook's
// archive, deflated in pieces as they fill: a sheet of 300,000 rows never
// sits in memory whole.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zip_archive.h"

namespace ledger {

struct SheetColumn {
  const char* header;
  double width;  // in characters
  int style;     // a cell style of the workbook's style sheet; 0 for none
};

// Cell styles of the workbook's style sheet, in its order.
enum CellStyle { kPlain = 0, kHeader = 1, kMoneyStyle = 2, kWeightStyle = 3, kWholeStyle = 4 };

// A cell the sheet cannot hold: a text past 32,767 characters, or any cell
// past the sheet's last row (1,048,576).
struct CellRefused {
  unsigned row, col;  // from 0
  bool too_long;      // else past the last row
};

class SheetXml {
 public:
  // The first sheet is the one shown when the workbook opens. No other part
  // may be added to `zip` until finish().
  SheetXml(ZipArchive& zip, const std::string& part, std::string name, std::vector<SheetColumn> cols, bool first);

  void text(int col, std::string_view s);  // an empty text writes no cell
  void number(int col, std::string_view digits);  // a decimal text: "12.5", "-3"
  void next();  // ends the row

  unsigned rows() const { return row_ - 1; }  // data rows, the header not counted
  unsigned row() const { return row_; }        // the row being written, from 0
  // The filter over the header and the rows written so far.
  void filter();
  // A drawing (relationship rId1) on the sheet.
  void add_drawing() { drawing_ = true; }

  const std::string& name() const { return name_; }
  // "'name'!$A$1:$J$5", the filter's range as the workbook names it; empty when none.
  std::string filter_name() const;
  void finish();

 private:
  // <c r=".." s=".." and then `rest`.
  void cell_start(int col, const char* rest);
  // Everything before the data rows; the last cell is padded to the same
  // width whatever it is.
  std::string head(unsigned last_row) const;

  std::string name_;
  std::vector<SheetColumn> cols_;
  std::vector<std::string> letters_;  // of each column
  std::string row_digits_;            // the number of the row being written
  bool first_;
  bool drawing_ = false;
  unsigned row_ = 1;
  unsigned last_row_ = 0;  // the last row with a cell
  bool row_open_ = false;
  unsigned filter_rows_ = 0;
  bool filtered_ = false;
  std::string body_;
  std::unique_ptr<ZipPart> part_;
};

// "A", "B", ... "AA" for a column from 0.
std::string column_letters(unsigned col);

}  // namespace ledger
