#include "workbook.h"

#include <sodium.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "decimal.h"
#include "workbook_labels.h"

namespace ledger {
namespace {

struct Column {
  const char* header;
  double width;
  const char* format;  // nullptr: none
};

const char* kMoney = "0.00";
const char* kWeight = "0.###";

double number(std::int64_t micro) {
  return std::strtod(micro_text(micro).c_str(), nullptr);  // the double nearest the exact decimal
}

// One sheet written row by row: the library keeps only the current row.
class Sheet {
 public:
  Sheet(lxw_worksheet* ws, const char* name, std::vector<lxw_format*> formats)
      : ws_(ws), name_(name), formats_(std::move(formats)) {}

  void text(int col, const std::string& s) { check(worksheet_write_string(ws_, row_, col, s.c_str(), formats_[col]), col); }
  void number(int col, double v) { check(worksheet_write_number(ws_, row_, col, v, formats_[col]), col); }
  void micro(int col, const Stmt& q, int i) {
    if (!q.null(i)) number(col, ledger::number(q.i64(i)));
  }
  void next() { ++row_; }
  lxw_row_t rows() const { return row_ - 1; }  // data rows, without the header
  lxw_worksheet* raw() const { return ws_; }
  lxw_row_t row() const { return row_; }

 private:
  void check(lxw_error e, int col) {
    if (e == LXW_NO_ERROR) return;
    std::string why = e == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED ? "内容超过单元格 32767 个字符的上限" : lxw_strerror(e);
    throw ApiError(500, "EXPORT_FAILED",
                   "Excel 导出失败：“" + std::string(name_) + "”第 " + std::to_string(row_ + 1) + " 行第 " +
                       std::to_string(col + 1) + " 列无法写入（" + why + "）");
  }
  lxw_worksheet* ws_;
  const char* name_;
  std::vector<lxw_format*> formats_;
  lxw_row_t row_ = 1;
};

class Book {
 public:
  Book(const std::string& path, const std::filesystem::path& scratch) {
    std::string tmp = scratch.string();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmp.data();
    wb_ = workbook_new_opt(path.c_str(), &options);
    if (!wb_) throw std::runtime_error("cannot start the workbook");
    static lxw_doc_properties props{};
    props.author = const_cast<char*>("Quillory");
    workbook_set_properties(wb_, &props);
    header_ = workbook_add_format(wb_);
    format_set_bold(header_);
    format_set_font_color(header_, 0xFFFFFF);
    format_set_pattern(header_, LXW_PATTERN_SOLID);
    format_set_bg_color(header_, 0x3B4F6B);
  }
  ~Book() {
    if (wb_) workbook_close(wb_);
  }
  void close() {
    lxw_error e = workbook_close(wb_);
    wb_ = nullptr;
    if (e != LXW_NO_ERROR) throw std::runtime_error(std::string("workbook: ") + lxw_strerror(e));
  }

  // Header, widths and formats, header style and frozen row; rows follow.
  Sheet sheet(const char* name, const std::vector<Column>& cols) {
    lxw_worksheet* ws = workbook_add_worksheet(wb_, name);
    worksheet_freeze_panes(ws, 1, 0);
    std::vector<lxw_format*> formats;
    for (size_t c = 0; c < cols.size(); ++c) {
      lxw_format* f = nullptr;
      if (cols[c].format) {
        f = workbook_add_format(wb_);
        format_set_num_format(f, cols[c].format);
      }
      formats.push_back(f);
      worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), cols[c].width, f);
    }
    worksheet_set_row(ws, 0, 26, header_);
    for (size_t c = 0; c < cols.size(); ++c)
      worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), cols[c].header, header_);
    cols_ = cols.size();
    return Sheet(ws, name, std::move(formats));
  }
  // The filter over the header and the rows written so far.
  void filter(const Sheet& s) {
    worksheet_autofilter(s.raw(), 0, 0, std::max<lxw_row_t>(s.rows(), 0), static_cast<lxw_col_t>(cols_ - 1));
  }

 private:
  lxw_workbook* wb_ = nullptr;
  lxw_format* header_ = nullptr;
  size_t cols_ = 0;
};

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
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      h = (u(i + 5) << 8) | u(i + 6);
      w = (u(i + 7) << 8) | u(i + 8);
      return w > 0 && h > 0;
    }
    i += 2 + len;
  }
  return false;
}


// The orders of the scope: ?1 all of them, else the ones not voided that are
// unpaid (?2) or were sold in [?3, ?4).
#define SCOPE_WHERE                                                                                     \
  "WHERE ?1 OR (o.status <> 'cancelled' AND ((?2 AND o.payment_status = 'unpaid') OR (o.sold_at >= ?3 AND " \
  "o.sold_at < ?4))) "

void bind_scope(Stmt& q, const ExportScope& s) {
  std::string from = "~", to;  // an empty range
  if (s.name == "year") from = s.today.substr(0, 4);
  if (s.name == "month" || s.name == "month_unpaid") from = s.today.substr(0, 7);
  if (from != "~") to = from + "~";  // sale times sort below "~"
  q.bind(1, s.name == "all").bind(2, s.name == "unpaid" || s.name == "month_unpaid").bind(3, from).bind(4, to);
}

void image(lxw_worksheet* ws, lxw_row_t row, const std::string& logo) {
  for (const char* kind : {"png", "jpeg", "jpg"}) {
    std::string prefix = std::string("data:image/") + kind + ";base64,";
    if (logo.compare(0, prefix.size(), prefix) != 0) continue;
    std::string b64 = logo.substr(prefix.size());
    std::string bytes(b64.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), b64.c_str(), b64.size(),
                          " \n\r", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
      return;
    bytes.resize(len);
    int w = 0, h = 0;
    if (!image_size(bytes, std::string(kind) == "png", w, h)) return;
    lxw_image_options opt{};
    opt.x_scale = 96.0 / w;
    opt.y_scale = 96.0 / h;
    worksheet_insert_image_buffer_opt(ws, row, 1, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                      &opt);
    return;
  }
}

}  // namespace

bool known_export_scope(const std::string& name) {
  return name == "month_unpaid" || name == "all" || name == "year" || name == "month" || name == "unpaid";
}

std::string write_workbook(Connection& c, const ExportScope& scope, const std::string& generated_at,
                           const std::filesystem::path& scratch) {
  std::filesystem::create_directories(scratch);
  std::string path = (scratch / "export-XXXXXX").string();
  int fd = ::mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("cannot create a temporary file for the workbook");
  ::close(fd);
  struct Remove {
    std::string p;
    ~Remove() { ::unlink(p.c_str()); }
  } remove{path};

  Book book(path, scratch);
  Sheet orders = book.sheet("订单汇总", {{"订单号", 27, nullptr}, {"销售时间", 23, nullptr}, {"客户", 20, nullptr},
                                         {"联系电话", 20, nullptr}, {"付款状态", 12, nullptr}, {"订单状态", 12, nullptr},
                                         {"商品金额（元）", 20, kMoney}, {"运费（元）", 16, kMoney},
                                         {"订单总额（元）", 20, kMoney}, {"备注", 40, nullptr}});
  {
    Stmt q = c.prepare(
        "SELECT o.order_no, o.sold_at, c.name, c.phone, o.payment_status, o.status, o.subtotal, o.freight_total, "
        "o.total_amount, o.notes FROM orders o JOIN customers c ON c.id = o.customer_id " SCOPE_WHERE
        "ORDER BY o.sold_at, o.id");
    bind_scope(q, scope);
    while (q.step()) {
      orders.text(0, q.text(0));
      orders.text(1, time_text(q.text(1)));
      orders.text(2, q.text(2));
      orders.text(3, q.text(3));
      orders.text(4, payment_label(q.text(4)));
      orders.text(5, status_label(q.text(5)));
      for (int i = 6; i < 9; ++i) orders.micro(i, q, i);
      orders.text(9, q.text(9));
      orders.next();
    }
  }
  book.filter(orders);

  Sheet items = book.sheet("销售明细",
                           {{"订单号", 27, nullptr},       {"销售时间", 23, nullptr},   {"客户", 20, nullptr},
                            {"商品", 16, nullptr},         {"商品编码", 18, nullptr},   {"销售方式", 24, nullptr},
                            {"车型", 12, nullptr},         {"数量", 14, kWeight},       {"单位", 10, nullptr},
                            {"单价（元）", 16, kMoney},    {"运费（元）", 16, kMoney},  {"明细金额（元）", 20, kMoney},
                            {"皮重（吨）", 16, kWeight},   {"毛重（吨）", 16, kWeight}, {"净重（吨）", 16, kWeight},
                            {"统计重量（吨）", 20, kWeight}, {"付款状态", 12, nullptr}});
  {
    Stmt q = c.prepare(
        "SELECT o.order_no, o.sold_at, c.name, i.product_name, i.product_code, i.sale_mode, i.category, "
        "i.vehicle_type, i.quantity, i.quantity_unit, i.unit_price, i.freight_amount, i.line_amount, "
        "i.tare_weight_ton, i.gross_weight_ton, i.net_weight_ton, i.stat_ton, o.payment_status FROM orders o JOIN "
        "customers c ON c.id = o.customer_id JOIN order_items i ON i.order_id = o.id " SCOPE_WHERE
        "ORDER BY o.sold_at, o.id, i.position");
    bind_scope(q, scope);
    while (q.step()) {
      items.text(0, q.text(0));
      items.text(1, time_text(q.text(1)));
      items.text(2, q.text(2));
      items.text(3, q.text(3));
      items.text(4, q.text(4));
      items.text(5, mode_label(q.text(5), q.text(6)));
      items.text(6, vehicle_label(q.null(7) ? "" : q.text(7)));
      items.micro(7, q, 8);
      items.text(8, unit_label(q.text(9)));
      for (int i = 9; i < 16; ++i) items.micro(i, q, i + 1);
      items.text(16, payment_label(q.text(17)));
      items.next();
    }
  }
  book.filter(items);

  Sheet customers = book.sheet(
      "客户资料", {{"客户", 22, nullptr}, {"电话", 22, nullptr}, {"地址或工地", 40, nullptr}, {"备注", 40, nullptr}});
  {
    Stmt q = c.prepare("SELECT name, phone, address, notes FROM customers ORDER BY id");
    while (q.step()) {
      for (int i = 0; i < 4; ++i) customers.text(i, q.text(i));
      customers.next();
    }
  }
  book.filter(customers);

  std::map<std::string, std::string> product_names;
  Sheet products = book.sheet(
      "商品资料", {{"商品", 20, nullptr}, {"商品编码", 18, nullptr}, {"分类", 16, nullptr}, {"默认单位", 14, nullptr}});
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
  book.filter(products);
  auto name_of = [&](const std::string& code) {
    auto it = product_names.find(code);
    return it == product_names.end() ? std::string() : it->second;
  };

  Sheet specs = book.sheet("商品规格", {{"商品", 20, nullptr}, {"规格", 28, nullptr}, {"单位", 12, nullptr},
                                        {"容量（方）", 16, kWeight}, {"方转吨系数", 18, kWeight},
                                        {"启用状态", 12, nullptr}});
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
  book.filter(specs);

  Sheet bricks = book.sheet("砖类价格区间", {{"商品", 20, nullptr}, {"最小块数", 16, "0"}, {"最大块数", 16, nullptr},
                                             {"单价（元每块）", 20, kMoney}, {"启用状态", 12, nullptr}});
  {
    Stmt q = c.prepare(
        "SELECT product_code, min_quantity, max_quantity, unit_price, active FROM brick_specs ORDER BY position, id");
    while (q.step()) {
      bricks.text(0, name_of(q.text(0)));
      bricks.number(1, static_cast<double>(q.i64(1)));
      if (q.null(2)) bricks.text(2, "无上限");
      else bricks.number(2, static_cast<double>(q.i64(2)));
      bricks.micro(3, q, 3);
      bricks.text(4, active_label(q.i64(4) != 0));
      bricks.next();
    }
  }
  book.filter(bricks);

  std::string title, icons, logo;
  {
    Stmt q = c.prepare("SELECT app_title, menu_icons_json, logo_data_url FROM settings WHERE id = 1");
    if (q.step()) {
      title = q.text(0);
      icons = q.text(1);
      logo = q.text(2);
    }
  }
  Sheet settings = book.sheet("系统设置", {{"配置项", 24, nullptr}, {"内容", 60, nullptr}});
  auto setting = [&](const char* label, const std::string& value) {
    settings.text(0, label);
    settings.text(1, value);
    settings.next();
  };
  setting("应用名称", title);
  setting("备份生成时间（北京时间）", generated_label(generated_at));
  settings.text(0, "订单总数");
  settings.number(1, static_cast<double>(orders.rows()));
  settings.next();
  setting("导出范围", scope.name.empty() ? "all" : scope.name);
  setting("砂石换算", "1方 = 1.5吨");
  setting("金额说明", "订单汇总每笔订单只计一次，混装商品分别列在销售明细中。");
  book.filter(settings);

  // Icon rows keep the object's own key order; they follow the filtered rows.
  nlohmann::ordered_json map = nlohmann::ordered_json::parse(icons.empty() ? "{}" : icons, nullptr, false);
  if (map.is_object()) {
    for (auto& [key, value] : map.items()) {
      settings.text(0, nav_label(key) + "图标");
      settings.text(1, value.is_string() ? value.get<std::string>() : value.dump());
      settings.next();
    }
  }
  image(settings.raw(), settings.row() + 1, logo);
  book.close();

  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace ledger
