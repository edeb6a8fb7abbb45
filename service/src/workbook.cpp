/*
 * Builds the whole export workbook in memory as a zip archive and returns its bytes. It reads the
 * settings row, sizes the archive from the previous export and adds the package parts. It then
 * fills seven sheets strictly one after another: each is created, filled from a query, filtered
 * and finished before the next begins, because no other part may enter the archive while a sheet
 * is open. The orders and items sheets share SCOPE_WHERE, so both cover the same orders. Product
 * names gathered on the products sheet label the spec and brick sheets.
 */
#include "workbook.h"

#include <atomic>
#include <ctime>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "decimal.h"
#include "sheet_xml.h"
#include "workbook_labels.h"
#include "workbook_parts.h"
#include "zip_archive.h"

namespace ledger {
namespace {

// One sheet of the export; a cell it cannot hold fails the whole export.
class Sheet {
 public:
  Sheet(ZipArchive& zip, int index, const char* name, std::vector<SheetColumn> cols)
      : xml_(zip, "xl/worksheets/sheet" + std::to_string(index) + ".xml", name, std::move(cols), index == 1) {}

  void text(int col, std::string_view s) {
    guard([&] { xml_.text(col, s); });
  }
  void number(int col, std::int64_t whole) {
    guard([&] { xml_.number(col, std::to_string(whole)); });
  }
  void micro(int col, const Stmt& q, int i) {
    // A NULL column writes no cell.
    if (!q.null(i)) guard([&] { xml_.number(col, micro_text(q.i64(i))); });
  }
  void next() { xml_.next(); }
  SheetXml& xml() { return xml_; }

 private:
  template <class F>
  void guard(F&& write) {
    try {
      write();
    } catch (const CellRefused& e) {
      throw ApiError(500, "EXPORT_FAILED",
                     "Excel 导出失败：“" + xml_.name() + "”第 " + std::to_string(e.row + 1) + " 行第 " +
                         std::to_string(e.col + 1) + " 列无法写入（" +
                         (e.too_long ? "内容超过单元格 32767 个字符的上限" : "超出工作表 1048576 行的上限") + "）");
    }
  }
  SheetXml xml_;
};

// A text column as the row holds it, without a copy.
std::string_view cell(const Stmt& q, int col) {
  // The view points into SQLite's buffer for this row, so it must be used before q steps again.
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(q.raw(), col));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(q.raw(), col))) : std::string_view();
}

// The last export's size: the next one is about as large.
std::atomic<size_t> size_hint{0};

// The orders of the scope: ?1 all of them, else the ones not voided that are
// unpaid (?2) or were sold in [?3, ?4).
#define SCOPE_WHERE                                                                                     \
  "WHERE ?1 OR (o.status <> 'cancelled' AND ((?2 AND o.payment_status = 'unpaid') OR (o.sold_at >= ?3 AND " \
  "o.sold_at < ?4))) "

// For "month", from is today's first seven characters (YYYY-MM) and the range is [YYYY-MM,
// YYYY-MM~), which holds every sale time with that prefix. For "unpaid", from stays "~" and to
// stays empty, so the time range is empty and only ?2 selects. An unknown name selects no orders.
void bind_scope(Stmt& q, const ExportScope& s) {
  std::string from = "~", to;  // an empty range
  if (s.name == "year") from = s.today.substr(0, 4);
  if (s.name == "month" || s.name == "month_unpaid") from = s.today.substr(0, 7);
  if (from != "~") to = from + "~";  // sale times sort below "~"
  q.bind(1, s.name == "all").bind(2, s.name == "unpaid" || s.name == "month_unpaid").bind(3, from).bind(4, to);
}

}  // namespace

bool known_export_scope(const std::string& name) {
  return name == "month_unpaid" || name == "all" || name == "year" || name == "month" || name == "unpaid";
}

std::string write_workbook(Connection& c, const ExportScope& scope, const std::string& generated_at) {
  std::string title, icons, logo;
  {
    // If the row is missing, the three texts stay empty.
    Stmt q = c.prepare("SELECT app_title, menu_icons_json, logo_data_url FROM settings WHERE id = 1");
    if (q.step()) {
      title = q.text(0);
      icons = q.text(1);
      logo = q.text(2);
    }
  }
  std::optional<WorkbookPicture> picture = picture_of(logo);
  size_t last = size_hint.load();
  // Reserves the last export's size plus 1/16, or 1 MiB the first time.
  ZipArchive zip(last ? last + last / 16 : 1u << 20);
  // Sheet names in the same order as sheets 1 to 7 below.
  add_package_parts(zip, {"订单汇总", "销售明细", "客户资料", "商品资料", "商品规格", "砖类价格区间", "系统设置"}, picture,
                    std::time(nullptr));

  Sheet orders(zip, 1, "订单汇总",
               {{"订单号", 27, kPlain}, {"销售时间", 23, kPlain}, {"客户", 20, kPlain}, {"联系电话", 20, kPlain},
                {"付款状态", 12, kPlain}, {"订单状态", 12, kPlain}, {"商品金额（元）", 20, kMoneyStyle},
                {"运费（元）", 16, kMoneyStyle}, {"订单总额（元）", 20, kMoneyStyle}, {"备注", 40, kPlain}});
  {
    Stmt q = c.prepare(
        "SELECT o.order_no, o.sold_at, c.name, c.phone, o.payment_status, o.status, o.subtotal, o.freight_total, "
        "o.total_amount, o.notes FROM orders o JOIN customers c ON c.id = o.customer_id " SCOPE_WHERE
        "ORDER BY o.sold_at, o.id");
    bind_scope(q, scope);
    while (q.step()) {
      orders.text(0, cell(q, 0));
      orders.text(1, time_text(q.text(1)));
      orders.text(2, cell(q, 2));
      orders.text(3, cell(q, 3));
      orders.text(4, payment_label(cell(q, 4)));
      orders.text(5, status_label(cell(q, 5)));
      // Sheet columns 6 to 8 take the subtotal, freight and total from the same query columns.
      for (int i = 6; i < 9; ++i) orders.micro(i, q, i);
      orders.text(9, cell(q, 9));
      orders.next();
    }
  }
  // Filtered only after the last order, so the filter covers every row.
  orders.xml().filter();
  orders.xml().finish();

  Sheet items(zip, 2, "销售明细",
              {{"订单号", 27, kPlain},         {"销售时间", 23, kPlain},          {"客户", 20, kPlain},
               {"商品", 16, kPlain},           {"商品编码", 18, kPlain},          {"销售方式", 24, kPlain},
               {"车型", 12, kPlain},           {"数量", 14, kWeightStyle},        {"单位", 10, kPlain},
               {"单价（元）", 16, kMoneyStyle}, {"运费（元）", 16, kMoneyStyle},   {"明细金额（元）", 20, kMoneyStyle},
               {"皮重（吨）", 16, kWeightStyle}, {"毛重（吨）", 16, kWeightStyle}, {"净重（吨）", 16, kWeightStyle},
               {"统计重量（吨）", 20, kWeightStyle}, {"付款状态", 12, kPlain}});
  {
    Stmt q = c.prepare(
        "SELECT o.order_no, o.sold_at, c.name, i.product_name, i.product_code, i.sale_mode, i.category, "
        "i.vehicle_type, i.quantity, i.quantity_unit, i.unit_price, i.freight_amount, i.line_amount, "
        "i.tare_weight_ton, i.gross_weight_ton, i.net_weight_ton, i.stat_ton, o.payment_status FROM orders o JOIN "
        "customers c ON c.id = o.customer_id JOIN order_items i ON i.order_id = o.id " SCOPE_WHERE
        "ORDER BY o.sold_at, o.id, i.position");
    bind_scope(q, scope);
    while (q.step()) {
      items.text(0, cell(q, 0));
      items.text(1, time_text(q.text(1)));
      items.text(2, cell(q, 2));
      items.text(3, cell(q, 3));
      items.text(4, cell(q, 4));
      items.text(5, mode_label(cell(q, 5), cell(q, 6)));
      items.text(6, vehicle_label(cell(q, 7)));
      items.micro(7, q, 8);
      items.text(8, unit_label(cell(q, 9)));
      // Sheet columns 9 to 15 take query columns 10 to 16. They are one apart because query column
      // 6, the category, has no column of its own.
      for (int i = 9; i < 16; ++i) items.micro(i, q, i + 1);
      items.text(16, payment_label(cell(q, 17)));
      items.next();
    }
  }
  items.xml().filter();
  items.xml().finish();

  Sheet customers(zip, 3, "客户资料",
                  {{"客户", 22, kPlain}, {"电话", 22, kPlain}, {"地址或工地", 40, kPlain}, {"备注", 40, kPlain}});
  {
    Stmt q = c.prepare("SELECT name, phone, address, notes FROM customers ORDER BY id");
    while (q.step()) {
      for (int i = 0; i < 4; ++i) customers.text(i, cell(q, i));
      customers.next();
    }
  }
  customers.xml().filter();
  customers.xml().finish();

  // Code-to-name map, filled while the products sheet is written so later sheets can use it.
  std::map<std::string, std::string> product_names;
  Sheet products(zip, 4, "商品资料",
                 {{"商品", 20, kPlain}, {"商品编码", 18, kPlain}, {"分类", 16, kPlain}, {"默认单位", 14, kPlain}});
  {
    Stmt q = c.prepare("SELECT name, code, category, default_unit FROM products ORDER BY id");
    while (q.step()) {
      product_names[q.text(1)] = q.text(0);
      products.text(0, q.text(0));
      products.text(1, q.text(1));
      products.text(2, category_label(q.text(2)));
      products.text(3, unit_label(q.text(3)));
      products.next();
    }
  }
  products.xml().filter();
  products.xml().finish();
  auto name_of = [&](const std::string& code) {
    auto it = product_names.find(code);
    // An unknown code gives an empty name, which writes no cell.
    return it == product_names.end() ? std::string() : it->second;
  };

  Sheet specs(zip, 5, "商品规格",
              {{"商品", 20, kPlain}, {"规格", 28, kPlain}, {"单位", 12, kPlain}, {"容量（方）", 16, kWeightStyle},
               {"方转吨系数", 18, kWeightStyle}, {"启用状态", 12, kPlain}});
  {
    Stmt q = c.prepare(
        "SELECT product_code, label, quantity_unit, capacity_m3, conversion_factor, active FROM product_specs ORDER "
        "BY id");
    while (q.step()) {
      specs.text(0, name_of(q.text(0)));
      specs.text(1, q.text(1));
      specs.text(2, unit_label(q.text(2)));
      specs.micro(3, q, 3);
      specs.micro(4, q, 4);
      specs.text(5, active_label(q.i64(5) != 0));
      specs.next();
    }
  }
  specs.xml().filter();
  specs.xml().finish();

  Sheet bricks(zip, 6, "砖类价格区间",
               {{"商品", 20, kPlain}, {"最小块数", 16, kWholeStyle}, {"最大块数", 16, kPlain},
                {"单价（元每块）", 20, kMoneyStyle}, {"启用状态", 12, kPlain}});
  {
    Stmt q = c.prepare(
        "SELECT product_code, min_quantity, max_quantity, unit_price, active FROM brick_specs ORDER BY position, id");
    while (q.step()) {
      bricks.text(0, name_of(q.text(0)));
      bricks.number(1, q.i64(1));
      // A NULL maximum gets a text label instead of a number.
      if (q.null(2)) bricks.text(2, "无上限");
      else bricks.number(2, q.i64(2));
      bricks.micro(3, q, 3);
      bricks.text(4, active_label(q.i64(4) != 0));
      bricks.next();
    }
  }
  bricks.xml().filter();
  bricks.xml().finish();

  // Shared by the label column's width and the picture's left offset.
  const double label_width = 24;
  Sheet settings(zip, 7, "系统设置", {{"配置项", label_width, kPlain}, {"内容", 60, kPlain}});
  auto setting = [&](const char* label, const std::string& value) {
    settings.text(0, label);
    settings.text(1, value);
    settings.next();
  };
  setting("应用名称", title);
  setting("备份生成时间（北京时间）", generated_label(generated_at));
  settings.text(0, "订单总数");
  // The number of data rows on the finished orders sheet, which is the count of orders in scope.
  settings.number(1, orders.xml().rows());
  settings.next();
  setting("导出范围", scope.name.empty() ? "all" : scope.name);
  setting("砂石换算", "1方 = 1.5吨");
  setting("金额说明", "订单汇总每笔订单只计一次，混装商品分别列在销售明细中。");
  // Taken before the icon rows, so those rows fall outside the filter.
  settings.xml().filter();

  // Icon rows keep the object's own key order; they follow the filtered rows.
  nlohmann::ordered_json map = nlohmann::ordered_json::parse(icons.empty() ? "{}" : icons, nullptr, false);
  // Text that does not parse, or is not an object, adds no icon rows.
  if (map.is_object()) {
    for (auto& [key, value] : map.items()) {
      settings.text(0, nav_label(key) + "图标");
      settings.text(1, value.is_string() ? value.get<std::string>() : value.dump());
      settings.next();
    }
  }
  if (picture) {
    picture->sheet = 6;
    picture->row = settings.xml().row() + 1;
    picture->col = 1;
    // 24 * 7 + 5 = 173 pixels, the label column's width by the same rule as width_text.
    picture->left_px = static_cast<unsigned>(label_width * 7 + 5);
    settings.xml().add_drawing();
  }
  settings.xml().finish();
  // The picture's parts go in only after the settings sheet has finished.
  if (picture) add_picture(zip, *picture);

  add_sheet_list(zip, {&orders.xml(), &items.xml(), &customers.xml(), &products.xml(), &specs.xml(), &bricks.xml(),
                       &settings.xml()});
  std::string bytes = zip.finish();
  // Recorded so the next export can size its archive.
  size_hint = bytes.size();
  return bytes;
}

}  // namespace ledger
