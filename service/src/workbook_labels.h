// The texts of the backup workbook's cells: labels of the ledger's codes and
// the form of times, as the workbook reader maps them back.
#pragma once

#include <string>
#include <string_view>

namespace ledger {

// "按吨过磅" for an aggregate sold by the ton, "其他" for an unknown mode.
std::string mode_label(std::string_view mode, std::string_view category);
std::string unit_label(std::string_view unit);          // "" when unknown
std::string category_label(std::string_view category);  // "其他" when unknown
std::string status_label(std::string_view status);      // "其他" when unknown
std::string payment_label(std::string_view payment);    // anything but "unpaid" is paid
std::string vehicle_label(std::string_view vehicle);    // "" for none
std::string active_label(bool active);
// The row label of a menu icon: "销售记账" for "sale", "菜单" for any other key.
std::string nav_label(std::string_view key);

// The first "T" becomes a blank and a final "Z" goes: no zone is converted.
std::string time_text(std::string text);
// "2024/3/5 08:07:09" in Beijing time, from an ISO date-time with zone; the
// text itself when it is none.
std::string generated_label(const std::string& iso);

}  // namespace ledger
