#include "workbook.h"

#include <sodium.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ledger {
namespace {

using nlohmann::json;

std::string text(const json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

std::optional<double> number(const json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end != s.c_str()) return d;
  }
  return std::nullopt;
}

std::string time_text(const json& v) {
  std::string s = text(v);
  auto t = s.find('T');
  if (t != std::string::npos) s[t] = ' ';
  if (!s.empty() && s.back() == 'Z') s.pop_back();
  return s;
}

std::string mode_label(const std::string& mode, const std::string& category) {
  if (mode == "ton") return category == "aggregate" ? "按吨过磅" : "按吨销售";
  if (mode == "ton_plus_freight") return "按吨过磅加运费";
  if (mode == "volume_with_freight") return "按方销售含运费";
  if (mode == "vehicle_with_freight") return "按车销售含运费";
  if (mode == "volume_discount_with_freight") return "按方优惠含运费";
  if (mode == "vehicle_discount_with_freight") return "按车优惠含运费";
  if (mode == "bag") return "按袋销售";
  if (mode == "piece") return "按块销售";
  return "其他";
}

std::string unit_label(const std::string& u) {
  if (u == "ton") return "吨";
  if (u == "m3") return "方";
  if (u == "vehicle") return "车";
  if (u == "bag") return "袋";
  if (u == "piece") return "块";
  return "";
}

std::string category_label(const std::string& c) {
  if (c == "aggregate") return "砂石类";
  if (c == "cement") return "水泥";
  if (c == "brick") return "砖类";
  return "其他";
}

std::string status_label(const std::string& s) {
  if (s == "confirmed") return "已确认";
  if (s == "completed") return "已完成";
  if (s == "cancelled") return "已取消";
  if (s == "draft") return "草稿";
  return "其他";
}

std::string payment_label(const json& v) { return text(v) == "unpaid" ? "未付款" : "已付款"; }
std::string vehicle_label(const json& v) {
  std::string s = text(v);
  return s == "large" ? "大车（8方）" : s == "small" ? "小车（3方）" : "";
}
std::string active_label(const json& v) { return v.is_boolean() && v.get<bool>() ? "启用" : "停用"; }

std::string nav_label(const std::string& key) {
  if (key == "dashboard") return "仪表盘";
  if (key == "sale") return "销售记账";
  if (key == "history") return "销售记录";
  if (key == "customers") return "客户管理";
  if (key == "settings") return "系统设置";
  return "菜单";
}

// "2024/3/5 08:07:09" in Beijing time, from an ISO date-time with zone.
std::string generated_label(const std::string& iso) {
  int y, mo, d, h, mi, s;
  char zone[16] = "";
  if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d%15s", &y, &mo, &d, &h, &mi, &s, zone) < 6) return iso;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  std::time_t t = timegm(&tm);
  std::string z = zone;
  if (z.size() >= 6 && (z[0] == '+' || z[0] == '-')) {
    int off = (std::atoi(z.substr(1, 2).c_str()) * 60 + std::atoi(z.substr(4, 2).c_str())) * 60;
    t -= z[0] == '+' ? off : -off;
  }
  t += 8 * 3600;
  std::tm b{};
  gmtime_r(&t, &b);
  char out[40];
  std::snprintf(out, sizeof out, "%d/%d/%d %02d:%02d:%02d", b.tm_year + 1900, b.tm_mon + 1, b.tm_mday, b.tm_hour,
                b.tm_min, b.tm_sec);
  return out;
}

struct Column {
  const char* header;
  double width;
  const char* format;  // nullptr: none
};

// A cell: text, a number (or empty), or nothing.
struct Cell {
  enum Kind { kText, kNumber, kEmpty } kind = kEmpty;
  std::string s;
  double n = 0;
  static Cell t(std::string v) { return {kText, std::move(v), 0}; }
  static Cell num(const json& v) {
    auto d = number(v);
    return d ? Cell{kNumber, "", *d} : Cell{};
  }
};

class Book {
 public:
  explicit Book(const std::string& path) : wb_(workbook_new(path.c_str())) {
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

  lxw_format* number_format(const char* f) {
    lxw_format* fmt = workbook_add_format(wb_);
    format_set_num_format(fmt, f);
    return fmt;
  }

  // Header, widths and formats, rows, header style, frozen row, filter.
  lxw_worksheet* sheet(const char* name, const std::vector<Column>& cols, const std::vector<std::vector<Cell>>& rows) {
    lxw_worksheet* ws = workbook_add_worksheet(wb_, name);
    worksheet_freeze_panes(ws, 1, 0);
    std::vector<lxw_format*> formats;
    for (size_t c = 0; c < cols.size(); ++c) {
      lxw_format* f = cols[c].format ? number_format(cols[c].format) : nullptr;
      formats.push_back(f);
      worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), cols[c].width, f);
      worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), cols[c].header, header_);
    }
    worksheet_set_row(ws, 0, 26, header_);
    lxw_row_t r = 1;
    for (const auto& row : rows) {
      for (size_t c = 0; c < row.size() && c < cols.size(); ++c) {
        const Cell& cell = row[c];
        if (cell.kind == Cell::kText) worksheet_write_string(ws, r, static_cast<lxw_col_t>(c), cell.s.c_str(), formats[c]);
        else if (cell.kind == Cell::kNumber) worksheet_write_number(ws, r, static_cast<lxw_col_t>(c), cell.n, formats[c]);
      }
      ++r;
    }
    lxw_row_t last = rows.empty() ? 0 : static_cast<lxw_row_t>(rows.size());
    worksheet_autofilter(ws, 0, 0, last, static_cast<lxw_col_t>(cols.size() - 1));
    return ws;
  }

 private:
  lxw_workbook* wb_;
  lxw_format* header_;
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

}  // namespace

std::string write_workbook(const json& bundle, const std::filesystem::path& scratch) {
  const json& meta = bundle.at("meta");
  const json& data = bundle.at("data");
  std::filesystem::create_directories(scratch);
  std::string path = (scratch / "export-XXXXXX").string();
  int fd = ::mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("cannot create a temporary file for the workbook");
  ::close(fd);
  struct Remove {
    std::string p;
    ~Remove() { ::unlink(p.c_str()); }
  } remove{path};

  std::map<std::string, std::string> product_names;
  for (const auto& p : data.at("products")) product_names[text(p.value("code", json()))] = text(p.value("name", json()));

  Book book(path);
  const char* money = "0.00";
  const char* weight = "0.###";

  std::vector<std::vector<Cell>> rows;
  for (const auto& o : data.at("orders"))
    rows.push_back({Cell::t(text(o.value("order_no", json()))), Cell::t(time_text(o.value("sold_at", json()))),
                    Cell::t(text(o.value("customer_name", json()))), Cell::t(text(o.value("customer_phone", json()))),
                    Cell::t(payment_label(o.value("payment_status", json()))),
                    Cell::t(status_label(text(o.value("status", json())))), Cell::num(o.value("subtotal", json())),
                    Cell::num(o.value("freight_total", json())), Cell::num(o.value("total_amount", json())),
                    Cell::t(text(o.value("notes", json())))});
  book.sheet("订单汇总",
             {{"订单号", 27, nullptr}, {"销售时间", 23, nullptr}, {"客户", 20, nullptr}, {"联系电话", 20, nullptr},
              {"付款状态", 12, nullptr}, {"订单状态", 12, nullptr}, {"商品金额（元）", 20, money},
              {"运费（元）", 16, money}, {"订单总额（元）", 20, money}, {"备注", 40, nullptr}},
             rows);

  rows.clear();
  for (const auto& o : data.at("orders")) {
    for (const auto& i : o.at("items")) {
      rows.push_back({Cell::t(text(o.value("order_no", json()))), Cell::t(time_text(o.value("sold_at", json()))),
                      Cell::t(text(o.value("customer_name", json()))), Cell::t(text(i.value("product_name", json()))),
                      Cell::t(text(i.value("product_code", json()))),
                      Cell::t(mode_label(text(i.value("sale_mode", json())), text(i.value("category", json())))),
                      Cell::t(vehicle_label(i.value("vehicle_type", json()))), Cell::num(i.value("quantity", json())),
                      Cell::t(unit_label(text(i.value("quantity_unit", json())))),
                      Cell::num(i.value("unit_price", json())), Cell::num(i.value("freight_amount", json())),
                      Cell::num(i.value("line_amount", json())), Cell::num(i.value("tare_weight_ton", json())),
                      Cell::num(i.value("gross_weight_ton", json())), Cell::num(i.value("net_weight_ton", json())),
                      Cell::num(i.value("stat_ton", json())), Cell::t(payment_label(o.value("payment_status", json())))});
    }
  }
  book.sheet("销售明细",
             {{"订单号", 27, nullptr},       {"销售时间", 23, nullptr},   {"客户", 20, nullptr},
              {"商品", 16, nullptr},         {"商品编码", 18, nullptr},   {"销售方式", 24, nullptr},
              {"车型", 12, nullptr},         {"数量", 14, weight},        {"单位", 10, nullptr},
              {"单价（元）", 16, money},     {"运费（元）", 16, money},   {"明细金额（元）", 20, money},
              {"皮重（吨）", 16, weight},    {"毛重（吨）", 16, weight},  {"净重（吨）", 16, weight},
              {"统计重量（吨）", 20, weight}, {"付款状态", 12, nullptr}},
             rows);

  rows.clear();
  for (const auto& c : data.at("customers"))
    rows.push_back({Cell::t(text(c.value("name", json()))), Cell::t(text(c.value("phone", json()))),
                    Cell::t(text(c.value("address", json()))), Cell::t(text(c.value("notes", json())))});
  book.sheet("客户资料", {{"客户", 22, nullptr}, {"电话", 22, nullptr}, {"地址或工地", 40, nullptr}, {"备注", 40, nullptr}},
             rows);

  rows.clear();
  for (const auto& p : data.at("products"))
    rows.push_back({Cell::t(text(p.value("name", json()))), Cell::t(text(p.value("code", json()))),
                    Cell::t(category_label(text(p.value("category", json())))),
                    Cell::t(unit_label(text(p.value("default_unit", json()))))});
  book.sheet("商品资料", {{"商品", 20, nullptr}, {"商品编码", 18, nullptr}, {"分类", 16, nullptr}, {"默认单位", 14, nullptr}},
             rows);

  auto name_of = [&](const json& code) {
    auto it = product_names.find(text(code));
    return it == product_names.end() ? std::string() : it->second;
  };
  rows.clear();
  for (const auto& s : data.at("product_specs"))
    rows.push_back({Cell::t(name_of(s.value("product_code", json()))), Cell::t(text(s.value("label", json()))),
                    Cell::t(unit_label(text(s.value("quantity_unit", json())))),
                    Cell::num(s.value("capacity_m3", json())), Cell::num(s.value("conversion_factor", json())),
                    Cell::t(active_label(s.value("active", json())))});
  book.sheet("商品规格",
             {{"商品", 20, nullptr}, {"规格", 28, nullptr}, {"单位", 12, nullptr}, {"容量（方）", 16, weight},
              {"方转吨系数", 18, weight}, {"启用状态", 12, nullptr}},
             rows);

  rows.clear();
  for (const auto& b : data.at("brick_specs")) {
    json max = b.value("max_quantity", json());
    rows.push_back({Cell::t(name_of(b.value("product_code", json()))), Cell::num(b.value("min_quantity", json())),
                    max.is_null() ? Cell::t("无上限") : Cell::num(max), Cell::num(b.value("unit_price", json())),
                    Cell::t(active_label(b.value("active", json())))});
  }
  book.sheet("砖类价格区间",
             {{"商品", 20, nullptr}, {"最小块数", 16, "0"}, {"最大块数", 16, nullptr}, {"单价（元每块）", 20, money},
              {"启用状态", 12, nullptr}},
             rows);

  const json& settings = data.at("settings");
  std::string scope = text(meta.value("export_scope", json()));
  rows = {{Cell::t("应用名称"), Cell::t(text(settings.value("app_title", json())))},
          {Cell::t("备份生成时间（北京时间）"), Cell::t(generated_label(text(meta.value("generated_at", json()))))},
          {Cell::t("订单总数"), Cell::num(static_cast<double>(data.at("orders").size()))},
          {Cell::t("导出范围"), Cell::t(scope.empty() ? "all" : scope)},
          {Cell::t("砂石换算"), Cell::t("1方 = 1.5吨")},
          {Cell::t("金额说明"), Cell::t("订单汇总每笔订单只计一次，混装商品分别列在销售明细中。")}};
  lxw_worksheet* ws = book.sheet("系统设置", {{"配置项", 24, nullptr}, {"内容", 60, nullptr}}, rows);
  lxw_row_t next = static_cast<lxw_row_t>(rows.size() + 1);

  // Icon rows keep the object's own key order.
  std::string icons = text(settings.value("menu_icons_json", json()));
  nlohmann::ordered_json map = icons.empty() ? nlohmann::ordered_json::object() : nlohmann::ordered_json::parse(icons);
  for (auto& [key, value] : map.items()) {
    worksheet_write_string(ws, next, 0, (nav_label(key) + "图标").c_str(), nullptr);
    worksheet_write_string(ws, next, 1, (value.is_string() ? value.get<std::string>() : value.dump()).c_str(), nullptr);
    ++next;
  }

  std::string logo = text(settings.value("logo_data_url", json()));
  for (const char* kind : {"png", "jpeg", "jpg"}) {
    std::string prefix = std::string("data:image/") + kind + ";base64,";
    if (logo.compare(0, prefix.size(), prefix) != 0) continue;
    std::string b64 = logo.substr(prefix.size());
    std::string bytes(b64.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), b64.c_str(), b64.size(),
                          " \n\r", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
      break;
    bytes.resize(len);
    int w = 0, h = 0;
    if (!image_size(bytes, std::string(kind) == "png", w, h)) break;
    lxw_image_options opt{};
    opt.x_scale = 96.0 / w;
    opt.y_scale = 96.0 / h;
    worksheet_insert_image_buffer_opt(ws, next + 1, 1, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                      &opt);
    break;
  }
  book.close();

  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace ledger
