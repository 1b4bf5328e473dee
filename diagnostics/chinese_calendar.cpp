/*
 * Answers both questions from tables with one row per year, checking every index before it reads a
 * row. A lunar date is the year's first day plus the lengths of the months before it.
 */
#include "diagnostics/chinese_calendar.h"

#include <iterator>

namespace vexto::timeparse {
namespace {

#include "diagnostics/calendar_data.inc"

}  // namespace

std::optional<std::chrono::sys_days> lunar_to_solar(int year, int month, int day, bool leap) {
  const int index = year - kLunarFirstYear;
  if (index < 0 || index >= static_cast<int>(std::size(kLunarYears)) || month < 1 || month > 12 || day < 0 ||
      day > 30) {
    return std::nullopt;
  }
  const LunarYear& info = kLunarYears[index];
  // This also refuses any leap month in a year whose `leap` is 0, as month is at least 1.
  if (leap && info.leap != month) return std::nullopt;
  // Position of the month in the year: the leap month follows its namesake.
  const int position = month - 1 + ((info.leap != 0 && (month > info.leap || leap)) ? 1 : 0);
  int first = info.first_day;
  for (int i = 0; i < position; ++i) first += (info.lengths >> i & 1U) ? 30 : 29;
  const int length = (info.lengths >> position & 1U) ? 30 : 29;
  if (day > length) return std::nullopt;
  const int offset = day == 0 ? length - 1 : day - 1;
  return std::chrono::sys_days{std::chrono::days{first + offset}};
}

std::optional<int> solar_term_day(int year, int index) {
  const int row = year - kSolarTermFirstYear;
  if (row < 0 || row >= static_cast<int>(std::size(kSolarTermDays)) || index < 0 || index >= 24) {
    return std::nullopt;
  }
  // Day d is stored as the character '0' + d, so days past 9 use the characters after '9'.
  return kSolarTermDays[row][index] - '0';
}

}  // namespace vexto::timeparse
