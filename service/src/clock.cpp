/*
 * Formats and parses shop times in Beijing time, whatever the host's zone. Each formatter shifts
 * the epoch seconds by eight hours and breaks them down as UTC. normalise_sold_at checks the
 * fixed-position layout digit by digit, then checks ranges and real month lengths before writing
 * one canonical form.
 */
#include "clock.h"

#include <cstdio>

namespace ledger {
namespace {

constexpr std::time_t kBeijingOffset = 8 * 3600;

std::tm beijing_tm(std::time_t t) {
  // Shifting before gmtime_r avoids the host's zone rules; epoch zero formats as 08:00:00.
  std::time_t shifted = t + kBeijingOffset;
  std::tm tm{};
  gmtime_r(&shifted, &tm);
  return tm;
}

std::string format(std::time_t t, const char* pattern) {
  std::tm tm = beijing_tm(t);
  // 40 bytes covers every pattern used here; the longest output is 25 characters.
  char buf[40];
  std::strftime(buf, sizeof buf, pattern, &tm);
  return buf;
}

// Fails when a digit is missing or the string ends early, so the caller's fixed-offset checks
// never read past the end.
bool digits(std::string_view s, size_t from, size_t count, int& out) {
  out = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years divisible by 100 are leap only when also divisible by 400.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::time_t now_seconds() { return std::time(nullptr); }

std::string beijing_wall_clock(std::time_t t) { return format(t, "%Y-%m-%dT%H:%M:%S"); }
std::string beijing_iso(std::time_t t) { return format(t, "%Y-%m-%dT%H:%M:%S+08:00"); }
std::string beijing_date(std::time_t t) { return format(t, "%Y-%m-%d"); }
std::string beijing_compact(std::time_t t) { return format(t, "%Y%m%d-%H%M%S"); }

std::optional<std::string> normalise_sold_at(std::string_view s) {
  if (s.size() != 16 && s.size() != 19) return std::nullopt;
  // Seconds start at 0, so the 16-character form comes out with ":00".
  int year, month, day, hour, minute, second = 0;
  if (!digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute))
    return std::nullopt;
  if (s.size() == 19 && (s[16] != ':' || !digits(s, 17, 2, second))) return std::nullopt;
  // Day is checked against the real month length, so February 30 is rejected; years before 1900
  // are refused.
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) ||
      hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return std::string(buf);
}

}  // namespace ledger
