// Wall-clock times of the shop, which keeps Beijing time (UTC+8, no daylight
// saving) whatever the host's zone.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace ledger {

std::time_t now_seconds();

// "YYYY-MM-DDTHH:MM:SS" in Beijing time.
std::string beijing_wall_clock(std::time_t t);
// "YYYY-MM-DDTHH:MM:SS+08:00".
std::string beijing_iso(std::time_t t);
// "YYYY-MM-DD" and "YYYY-MM" of today, and "YYYYMMDD-HHMMSS".
std::string beijing_date(std::time_t t);
std::string beijing_compact(std::time_t t);

// Accepts "YYYY-MM-DDTHH:MM", "YYYY-MM-DDTHH:MM:SS" and the same with a blank
// instead of "T"; answers "YYYY-MM-DDTHH:MM:SS", or nullopt for anything else
// (impossible dates included).
std::optional<std::string> normalise_sold_at(std::string_view text);

}  // namespace ledger
