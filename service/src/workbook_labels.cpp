/*
 * Turns the ledger's stored codes into the Chinese texts the backup workbook shows, and reformats
 * ISO date-times for its cells. Each label function is a straight lookup with a fixed fallback for
 * codes it does not know. Of the two time functions, only generated_label converts zones, and it
 * converts them to Beijing time.
 */
#include "workbook_labels.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace ledger {

// Only "ton" depends on the category: an aggregate is weighed, and anything else is sold by the
// ton. Every other mode ignores the category.
std::string mode_label(std::string_view mode, std::string_view category) {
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

std::string unit_label(std::string_view u) {
  if (u == "ton") return "吨";
  if (u == "m3") return "方";
  if (u == "vehicle") return "车";
  if (u == "bag") return "袋";
  if (u == "piece") return "块";
  return "";
}

std::string category_label(std::string_view c) {
  if (c == "aggregate") return "砂石类";
  if (c == "cement") return "水泥";
  if (c == "brick") return "砖类";
  return "其他";
}

std::string status_label(std::string_view s) {
  if (s == "confirmed") return "已确认";
  if (s == "completed") return "已完成";
  if (s == "cancelled") return "已取消";
  if (s == "draft") return "草稿";
  return "其他";
}

std::string payment_label(std::string_view p) { return p == "unpaid" ? "未付款" : "已付款"; }

std::string vehicle_label(std::string_view v) {
  return v == "large" ? "大车（8方）" : v == "small" ? "小车（3方）" : "";
}

std::string active_label(bool active) { return active ? "启用" : "停用"; }

std::string nav_label(std::string_view key) {
  if (key == "dashboard") return "仪表盘";
  if (key == "sale") return "销售记账";
  if (key == "history") return "销售记录";
  if (key == "customers") return "客户管理";
  if (key == "settings") return "系统配置";
  return "菜单";
}

// Only the first "T" is replaced, so "2024-03-05T08:07:09Z" becomes "2024-03-05 08:07:09" with its
// clock unchanged.
std::string time_text(std::string s) {
  auto t = s.find('T');
  if (t != std::string::npos) s[t] = ' ';
  if (!s.empty() && s.back() == 'Z') s.pop_back();
  return s;
}

std::string generated_label(const std::string& iso) {
  int y, mo, d, h, mi, s;
  char zone[16] = "";
  // Fewer than six numeric fields means the text is no date-time, and it is returned unchanged.
  // The zone is optional and may stay empty.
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
  // Only a suffix shaped like "+HH:MM" shifts the time, and "Z" or no zone is read as UTC. For
  // "+08:00", off is (8*60+0)*60 = 28800 seconds, which is subtracted to reach UTC.
  if (z.size() >= 6 && (z[0] == '+' || z[0] == '-')) {
    int off = (std::atoi(z.substr(1, 2).c_str()) * 60 + std::atoi(z.substr(4, 2).c_str())) * 60;
    t -= z[0] == '+' ? off : -off;
  }
  // Beijing is a fixed UTC+8, so "2024-03-05T00:07:09Z" prints as "2024/3/5 08:07:09".
  t += 8 * 3600;
  std::tm b{};
  gmtime_r(&t, &b);
  char out[40];
  std::snprintf(out, sizeof out, "%d/%d/%d %02d:%02d:%02d", b.tm_year + 1900, b.tm_mon + 1, b.tm_mday, b.tm_hour,
                b.tm_min, b.tm_sec);
  return out;
}

}  // namespace ledger
