/*
 * Day arithmetic goes through a serial day count: a Date is converted to sys_days, shifted and
 * converted back, so month ends and leap years need no special cases here. Month arithmetic works
 * on the fields instead. The match builders all end in DaysMatch, which sets the bounds to whole
 * days.
 */
#include "diagnostics/timeparse/calendar.h"

#include <algorithm>
#include <cstdio>

namespace vexto::timeparse::detail {

std::chrono::sys_days ToSysDays(Date date) {
  return std::chrono::year{date.year} /
         std::chrono::month{static_cast<unsigned>(date.month)} /
         std::chrono::day{static_cast<unsigned>(date.day)};
}

Date FromSysDays(std::chrono::sys_days days) {
  const std::chrono::year_month_day ymd{days};
  return {static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

int DaysInMonth(int year, int month) {
  // The year matters only for February: 29 days in 2024, 28 in 2023.
  const auto last = std::chrono::year{year} /
                    std::chrono::month{static_cast<unsigned>(month)} /
                    std::chrono::last;
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

Date AddDays(Date date, int days) {
  return FromSysDays(ToSysDays(date) + std::chrono::days{days});
}

Date AddMonths(Date date, int months) {
  // Months counted from year 0, with January as 0, so a negative shift crosses years too: 2024-01
  // less 1 gives 24287, hence year 2023, month 12. The division truncates, so the index must not
  // be negative.
  const int index = date.year * 12 + (date.month - 1) + months;
  const int year = index / 12;
  const int month = index - year * 12 + 1;
  return {year, month, std::min(date.day, DaysInMonth(year, month))};
}

int IsoWeekday(Date date) {
  return static_cast<int>(
      std::chrono::weekday{ToSysDays(date)}.iso_encoding());
}

Match DaysMatch(Date first, Date last, Unit unit, size_t next) {
  // The end is inclusive, the last second of the day.
  return {{first, 0, 0, 0}, {last, 23, 59, 59}, unit, next};
}

Match DayMatch(Date date, size_t next) {
  return DaysMatch(date, date, Unit::kDay, next);
}

Match MonthMatch(int year, int month, size_t next) {
  return DaysMatch({year, month, 1}, {year, month, DaysInMonth(year, month)},
                   Unit::kMonth, next);
}

Match YearMatch(int year, size_t next) {
  return DaysMatch({year, 1, 1}, {year, 12, 31}, Unit::kYear, next);
}

std::string Format(const DateTime& time) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d",
                time.date.year, time.date.month, time.date.day, time.hour,
                time.minute, time.second);
  return buffer;
}

bool SameDate(Date a, Date b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

bool IsWholeQuarter(const Match& match) {
  const Date& first = match.start.date;
  // April 1 must end on June 30; a half year also carries kQuarter but fails here.
  return first.day == 1 && (first.month - 1) % 3 == 0 &&
         SameDate(AddDays(AddMonths(first, 3), -1), match.end.date);
}

Match SpanMatch(Date first, Date last, Unit unit, size_t next) {
  Match match = DaysMatch(first, last, unit, next);
  match.span = true;
  return match;
}

}  // namespace vexto::timeparse::detail
