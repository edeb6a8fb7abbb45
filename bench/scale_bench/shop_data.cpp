/*
 * Builds the restore payload from two parts. Customers are derived from their index alone. Orders
 * come from a Mersenne Twister seeded by the order count. Sale times step evenly back from a
 * minute before now, so the random choices repeat for a given count while the dates follow the
 * clock. Order numbers count up within each UTC+8 day.
 */
#include "shop_data.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>

namespace bench {
namespace {

using json = nlohmann::json;

// A surname by i % 10 and a given name by (i / 10) % 10 make 100 combinations. The appended index
// keeps every name unique.
const char* kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周"};
const char* kGiven[] = {"建国", "志强", "秀英", "海燕", "伟", "磊", "军", "勇", "静", "丽"};
const char* kPlaces[] = {"城东", "城西", "新区", "开发区", "南湖", "北岸", "高铁站", "工业园"};

// Money with at most two decimals, weights with three: what people type.
double cents(std::mt19937& rng, int lo, int hi) {
  // Draws whole hundredths inclusive, e.g. 40..120 becomes 4000..12000, giving values such as
  // 87.35.
  return std::uniform_int_distribution<int>(lo * 100, hi * 100)(rng) / 100.0;
}
double kilos(std::mt19937& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo * 1000, hi * 1000)(rng) / 1000.0;
}

json line(std::mt19937& rng) {
  // Nine equally likely outcomes: two weighed lines, one by volume, one by vehicle, two by the
  // bag, one by the ton for products 5 and 6, and two by the piece.
  switch (std::uniform_int_distribution<int>(0, 8)(rng)) {
    case 0:
    case 1: {  // weighed sand or stone, with or without freight
      double tare = kilos(rng, 8, 15), net = kilos(rng, 5, 30);
      json l = {{"product_id", 1 + static_cast<int>(rng() % 4)}, {"sale_mode", rng() % 2 ? "ton" : "ton_plus_freight"},
                {"quantity", net}, {"unit_price", cents(rng, 40, 120)}, {"tare_weight_ton", tare},
                {"gross_weight_ton", std::round((tare + net) * 1000) / 1000}, {"freight_amount", 0}};
      // Freight stays 0 unless the mode is ton_plus_freight.
      if (l["sale_mode"] == "ton_plus_freight") l["freight_amount"] = cents(rng, 50, 300);
      return l;
    }
    case 2:
      return {{"product_id", 1 + static_cast<int>(rng() % 4)}, {"sale_mode", "volume_with_freight"},
              {"quantity", kilos(rng, 1, 20)}, {"unit_price", cents(rng, 60, 180)}, {"freight_amount", cents(rng, 0, 200)}};
    case 3:
      return {{"product_id", 1 + static_cast<int>(rng() % 4)},
              {"sale_mode", rng() % 3 ? "vehicle_with_freight" : "vehicle_discount_with_freight"},
              {"vehicle_type", rng() % 2 ? "large" : "small"}, {"quantity", 1 + static_cast<int>(rng() % 3)},
              {"unit_price", cents(rng, 300, 1500)}, {"freight_amount", cents(rng, 0, 300)}};
    case 4:
    case 5:
      return {{"product_id", 5 + static_cast<int>(rng() % 2)}, {"sale_mode", "bag"},
              {"quantity", 10 + static_cast<int>(rng() % 200)}, {"unit_price", cents(rng, 18, 30)}};
    case 6:
      return {{"product_id", 5 + static_cast<int>(rng() % 2)}, {"sale_mode", "ton"}, {"quantity", kilos(rng, 1, 30)},
              {"unit_price", cents(rng, 350, 550)}};
    default:
      return {{"product_id", 7 + static_cast<int>(rng() % 2)}, {"sale_mode", "piece"},
              {"quantity", 500 * (1 + static_cast<int>(rng() % 40))},
              {"unit_price", (30 + static_cast<int>(rng() % 70)) / 100.0}};
  }
}

// "c" + number (GCC 12 at -O3 warns falsely on "c" + std::to_string(n)).
std::string customer_key(unsigned n) {
  std::string s = "c";
  s += std::to_string(n);
  return s;
}

std::string beijing(std::time_t t, const char* pattern) {
  // Shifting by eight hours and formatting as UTC gives the UTC+8 date and time whatever the
  // machine's zone. The patterns used fit in 32 bytes.
  t += 8 * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, pattern, &tm);
  return buf;
}

}  // namespace

json shop_ledger(int orders, int customers) {
  std::mt19937 rng(20240305u + static_cast<unsigned>(orders));
  json out = {{"customers", json::array()}, {"orders", json::array()}};
  for (int i = 0; i < customers; ++i) {
    std::string name = kSurnames[i % 10];
    name += kGiven[(i / 10) % 10];
    name += std::to_string(i);
    char phone[16];
    // Precedence gives 10000000 + (i * 7919 % 90000000), always eight digits; i = 1 gives
    // 13910007919.
    std::snprintf(phone, sizeof phone, "139%08d", 10000000 + i * 7919 % 90000000);
    out["customers"].push_back({{"key", customer_key(static_cast<unsigned>(i))},
                                {"name", name},
                                {"phone", phone},
                                {"address", std::string(kPlaces[i % 8]) + std::to_string(i % 97) + "号工地"},
                                {"notes", i % 5 == 0 ? "老客户，月结" : ""}});
  }
  // Five years of sales up to a minute ago, evenly spread.
  std::time_t now = std::time(nullptr) - 60;
  // Seconds between orders: 1000 orders are 157,680 s apart and 100,000 are about 1577 s apart,
  // roughly 55 a day, which fits the four-digit counter.
  double step = 5 * 365.0 * 86400 / std::max(orders, 1);
  std::string day;
  int on_day = 0;
  for (int i = 0; i < orders; ++i) {
    // Order i falls (orders - 1 - i) steps before now, so the times ascend and the last order is a
    // minute old.
    std::time_t when = now - static_cast<std::time_t>((orders - 1 - i) * step);
    std::string d = beijing(when, "%Y%m%d");
    // Because the times ascend, equal dates are adjacent, and the counter restarts at 1 on each
    // new day.
    on_day = d == day ? on_day + 1 : 1;
    day = d;
    char no[32];
    std::snprintf(no, sizeof no, "SO%s-%04d", d.c_str(), on_day);
    // The lines are drawn before the customer, status, payment and notes, so reordering these
    // draws changes every order that follows.
    json items = json::array({line(rng), line(rng), line(rng)});
    out["orders"].push_back({{"order_no", no},
                             {"customer_key", customer_key(rng() % static_cast<unsigned>(customers))},
                             {"status", rng() % 33 == 0 ? "cancelled" : "confirmed"},
                             {"payment_status", rng() % 5 == 0 ? "unpaid" : "paid"},
                             {"sold_at", beijing(when, "%Y-%m-%d %H:%M:%S")},
                             {"notes", rng() % 3 == 0 ? "送到工地，卸在东门" : ""},
                             {"items", std::move(items)}});
  }
  return out;
}

}  // namespace bench
