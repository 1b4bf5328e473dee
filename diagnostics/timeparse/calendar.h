// Calendar days and times, the interval a recognised expression covers,
// and the Gregorian arithmetic that resolves them.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace vexto::timeparse::detail {

struct Date {
  int year;
  int month;
  int day;
};

struct DateTime {
  Date date;
  int hour;
  int minute;
  int second;
};

// The part of the calendar a matched expression covers. kQuarter stands
// for quarters and half years, kTenDays for the thirds of a month (旬), kWeek
// for weeks and other runs of days. Units finer than kDay mean a time of day
// narrowed a day.
enum class Unit {
  kYear, kQuarter, kMonth, kTenDays, kWeek, kDay, kHour, kMinute, kSecond
};

struct Match {
  DateTime start;
  DateTime end;
  Unit unit;
  size_t next;        // position just past the matched text
  bool span = false;  // the expression itself names a span (未来三天)
  bool period = false;    // a repeated time (每周一); start and end are its first
  bool dateless = false;  // a repeated time with no date of its own (每隔3天)
  // Names a festival, solar term or season of a year the calendar tables do
  // not hold (1899年冬至): no date at all.
  bool outside_calendar = false;
};

std::chrono::sys_days ToSysDays(Date date);
Date FromSysDays(std::chrono::sys_days days);
int DaysInMonth(int year, int month);
Date AddDays(Date date, int days);
// Moves by whole months, clamping the day to the target month's length.
Date AddMonths(Date date, int months);
// 1 for Monday through 7 for Sunday.
int IsoWeekday(Date date);
bool SameDate(Date a, Date b);

Match DaysMatch(Date first, Date last, Unit unit, size_t next);
Match DayMatch(Date date, size_t next);
Match MonthMatch(int year, int month, size_t next);
Match YearMatch(int year, size_t next);
Match SpanMatch(Date first, Date last, Unit unit, size_t next);
bool IsWholeQuarter(const Match& match);

// "YYYY-MM-DD HH:MM:SS".
std::string Format(const DateTime& time);

}  // namespace vexto::timeparse::detail
