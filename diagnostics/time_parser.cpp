#include "diagnostics/time_parser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <span>
#include <utility>

namespace vexto::timeparse {
namespace {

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
};

// ---- Calendar arithmetic -------------------------------------------------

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
  const auto last = std::chrono::year{year} /
                    std::chrono::month{static_cast<unsigned>(month)} /
                    std::chrono::last;
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

Date AddDays(Date date, int days) {
  return FromSysDays(ToSysDays(date) + std::chrono::days{days});
}

// Moves by whole months, clamping the day to the target month's length.
Date AddMonths(Date date, int months) {
  const int index = date.year * 12 + (date.month - 1) + months;
  const int year = index / 12;
  const int month = index - year * 12 + 1;
  return {year, month, std::min(date.day, DaysInMonth(year, month))};
}

// 1 for Monday through 7 for Sunday.
int IsoWeekday(Date date) {
  return static_cast<int>(
      std::chrono::weekday{ToSysDays(date)}.iso_encoding());
}

Match DaysMatch(Date first, Date last, Unit unit, size_t next) {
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

// ---- Characters ----------------------------------------------------------

// Folds full-width digits and punctuation to ASCII one code point for one,
// so positions stay aligned with the input.
std::u32string Normalize(std::u32string_view text) {
  std::u32string out(text);
  for (char32_t& c : out) {
    if (c >= U'\uFF01' && c <= U'\uFF5E') {
      c = c - U'\uFF01' + U'!';
    } else if (c == U'\u3000') {
      c = U' ';
    } else if (c == U'\u301C') {
      c = U'~';
    }
  }
  return out;
}

bool IsAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Four-digit numbers outside this range are codes or amounts, not years.
bool IsPlausibleYear(int year) { return year >= 1900 && year < 2200; }

// A two-digit year lies at most ten years ahead of today, else in the
// previous century: 24年 is 2024 and 98年 is 1998 (seen from 2026).
int FullYear(int two_digits, int this_year) {
  const int year = 2000 + two_digits;
  return year <= this_year + 10 ? year : year - 100;
}

int ChineseDigitValue(char32_t c) {
  static constexpr std::u32string_view kDigits = U"〇一二三四五六七八九";
  if (c == U'零') return 0;
  if (c == U'两') return 2;
  const size_t index = kDigits.find(c);
  return index == std::u32string_view::npos ? -1 : static_cast<int>(index);
}

int ChineseUnitValue(char32_t c) {
  switch (c) {
    case U'十': return 10;
    case U'百': return 100;
    case U'千': return 1000;
    default: return 0;
  }
}

bool IsChineseNumeral(char32_t c) {
  return ChineseDigitValue(c) >= 0 || ChineseUnitValue(c) > 0;
}

// Monday is 1 and Sunday 7; 0 when `c` names no weekday.
int WeekdayValue(char32_t c) {
  if (c == U'日' || c == U'天') return 7;
  const int value = ChineseDigitValue(c);
  return value >= 1 && value <= 7 && c != U'两' ? value : 0;
}

struct WordValue {
  std::u32string_view word;
  int value;
};

// Longer words come before their prefixes so the first hit is the longest.
constexpr WordValue kRelativeDays[] = {
    {U"大前天", -3}, {U"大后天", 3}, {U"前天", -2}, {U"后天", 2},
    {U"昨天", -1},   {U"昨日", -1},  {U"今天", 0},  {U"今日", 0},
    {U"明天", 1},    {U"明日", 1},
};
constexpr WordValue kRelativeYears[] = {
    {U"大前年", -3}, {U"大后年", 3}, {U"前年", -2}, {U"后年", 2},
    {U"去年", -1},   {U"今年", 0},   {U"本年", 0},  {U"明年", 1},
    {U"来年", 1},
};
// Prefixes of weeks and months: this, next, last, the one after next and
// the one before last.
constexpr WordValue kPeriodShifts[] = {
    {U"这个", 0},   {U"这", 0},   {U"本", 0},     {U"下下个", 2},
    {U"下下", 2},   {U"下个", 1}, {U"下", 1},     {U"上上个", -2},
    {U"上上", -2},  {U"上个", -1}, {U"上", -1},
};
constexpr WordValue kWeekUnits[] = {
    {U"周", 0}, {U"星期", 0}, {U"礼拜", 0},
};
enum { kNoShift, kAfternoon, kNoon };
constexpr WordValue kDayPeriods[] = {
    {U"凌晨", kNoShift},  {U"早上", kNoShift},  {U"早晨", kNoShift},
    {U"上午", kNoShift},  {U"中午", kNoon},      {U"下午", kAfternoon},
    {U"傍晚", kAfternoon}, {U"晚上", kAfternoon}, {U"夜里", kAfternoon},
    {U"夜间", kAfternoon},
};
struct OffsetUnit {
  std::u32string_view word;
  int days;
  int months;
};
constexpr OffsetUnit kOffsetUnits[] = {
    {U"天", 1, 0},      {U"日", 1, 0},    {U"周", 7, 0},
    {U"个星期", 7, 0},  {U"星期", 7, 0},  {U"个礼拜", 7, 0},
    {U"礼拜", 7, 0},    {U"个月", 0, 1},  {U"年", 0, 12},
};
constexpr WordValue kOffsetDirections[] = {
    {U"以后", 1},  {U"之后", 1},  {U"后", 1},
    {U"以前", -1}, {U"之前", -1}, {U"前", -1},
};
constexpr WordValue kDurationUnits[] = {
    {U"个工作日", 0}, {U"工作日", 0}, {U"个月", 0},   {U"个星期", 0},
    {U"个礼拜", 0},   {U"个小时", 0}, {U"小时", 0},   {U"分钟", 0},
    {U"星期", 0},     {U"礼拜", 0},   {U"天", 0},     {U"周", 0},
    {U"年", 0},       {U"日历天", 0}, {U"日以内", 0}, {U"日之内", 0},
    {U"日内", 0},
};
constexpr WordValue kSpanConnectors[] = {
    {U"到", 0}, {U"至", 0}, {U"~", 0}, {U"—", 0}, {U"–", 0}, {U"-", 0},
};
// The end of a span that reaches the present: 至今, 到现在, 至目前.
constexpr WordValue kNowWords[] = {
    {U"今", 0}, {U"现在", 0}, {U"目前", 0},
};
// Halves of a year, by their first month.
constexpr WordValue kHalfYears[] = {
    {U"上半年", 1}, {U"下半年", 7},
};
// Thirds of a month, by their first day; the last runs to the month's end.
constexpr WordValue kTenDays[] = {
    {U"上旬", 1}, {U"中旬", 11}, {U"下旬", 21},
};
// What may follow a day number that makes it a count of days instead of a
// day of the month: 30日内, 90日历天, 10日后, 5日以前, 3日之后.
constexpr std::u32string_view kDayCountTails = U"内历后前以之";

struct WordHit {
  int value;
  size_t next;
};

struct Number {
  int value;
  int length;  // code points read
  bool arabic;
  bool positional;  // Chinese with 十/百/千, as opposed to digit by digit
  size_t next;
};

struct DateFields {
  std::optional<int> year;
  std::optional<int> month;
  std::optional<int> day;
  size_t next;
};

struct TimeOfDay {
  int hour;
  int minute;
  int second;
  Unit unit;  // kHour, kMinute or kSecond: how precisely it was given
  bool has_period;
  size_t next;
};

Match Narrow(Date date, const TimeOfDay& time) {
  const int end_minute = time.unit == Unit::kHour ? 59 : time.minute;
  const int end_second = time.unit == Unit::kSecond ? time.second : 59;
  return {{date, time.hour, time.minute, time.second},
          {date, time.hour, end_minute, end_second},
          time.unit,
          time.next};
}

// Resolves date fields, filling a missing year (and month) from the given
// defaults. std::nullopt when the fields name no valid calendar date.
std::optional<Match> ResolveFields(const DateFields& fields, int default_year,
                                   std::optional<int> default_month) {
  const int year = fields.year.value_or(default_year);
  if (!fields.day) {
    if (fields.month) return MonthMatch(year, *fields.month, fields.next);
    if (fields.year) return YearMatch(year, fields.next);
    return std::nullopt;
  }
  const std::optional<int> month = fields.month ? fields.month : default_month;
  if (!month || *fields.day > DaysInMonth(year, *month)) return std::nullopt;
  return DayMatch({year, *month, *fields.day}, fields.next);
}

// ---- Parser --------------------------------------------------------------

class Parser {
 public:
  Parser(std::u32string text, Date today)
      : text_(std::move(text)), today_(today) {}

  std::optional<TimeResult> FindFirst() const;
  std::vector<TimeExpression> FindAll() const;

 private:
  using Matcher = std::optional<Match> (Parser::*)(size_t) const;

  char32_t At(size_t pos) const { return pos < text_.size() ? text_[pos] : 0; }
  char32_t Before(size_t pos) const { return pos > 0 ? text_[pos - 1] : 0; }
  size_t SkipSpaces(size_t pos) const;
  std::optional<size_t> Word(size_t pos, std::u32string_view word) const;
  std::optional<WordHit> FirstWord(size_t pos,
                                   std::span<const WordValue> words) const;
  bool InsideWord(size_t pos) const;

  std::optional<Number> ReadNumber(size_t pos) const;
  std::optional<Number> ReadCount(size_t pos) const;
  std::optional<int> ReadTwoDigits(size_t pos) const;
  std::optional<DateFields> ReadDateFields(size_t pos) const;
  std::optional<TimeOfDay> ReadTimeOfDay(size_t pos,
                                         bool require_period) const;
  size_t SkipWeekdayNote(size_t pos) const;

  std::optional<Match> MatchPoint(size_t pos) const;
  std::optional<Match> MatchNumericDate(size_t pos) const;
  std::optional<Match> MatchCalendarDate(size_t pos) const;
  std::optional<Match> MatchRelativeYear(size_t pos) const;
  std::optional<Match> MatchRelativeMonth(size_t pos) const;
  std::optional<Match> MatchWeek(size_t pos) const;
  std::optional<Match> MatchRelativeDay(size_t pos) const;
  std::optional<Match> MatchOffset(size_t pos) const;
  std::optional<Match> MatchTimeToday(size_t pos) const;
  std::optional<Match> MatchLoneDay(size_t pos) const;
  std::optional<Match> MatchYearQuarter(size_t pos) const;
  std::optional<Match> MatchComingPeriod(size_t pos) const;
  std::optional<Match> MatchPartOfThisYear(size_t pos) const;
  std::optional<Match> MatchPartOfYear(size_t pos, int year) const;
  Match Subdivide(const Match& match) const;
  std::optional<Match> MatchSpanEnd(size_t pos, const Match& first) const;
  std::optional<Match> MatchSpan(const Match& first) const;
  std::optional<size_t> MatchDuration(size_t pos) const;
  Match WithTimeOfDay(const Match& day) const;

  const std::u32string text_;
  const Date today_;
};

size_t Parser::SkipSpaces(size_t pos) const {
  while (At(pos) == U' ' || At(pos) == U'\t') ++pos;
  return pos;
}

std::optional<size_t> Parser::Word(size_t pos, std::u32string_view word) const {
  if (std::u32string_view(text_).substr(std::min(pos, text_.size()))
          .starts_with(word)) {
    return pos + word.size();
  }
  return std::nullopt;
}

std::optional<WordHit> Parser::FirstWord(
    size_t pos, std::span<const WordValue> words) const {
  for (const WordValue& entry : words) {
    if (auto next = Word(pos, entry.word)) return WordHit{entry.value, *next};
  }
  return std::nullopt;
}

// True when `pos` follows a character that turns a time word into part of an
// ordinary word (提前天数, 以上周期, 以下月份, 之后天...).
bool Parser::InsideWord(size_t pos) const {
  static constexpr std::u32string_view kJoiners = U"提之以然最此";
  return kJoiners.find(Before(pos)) != std::u32string_view::npos;
}

// Reads a number of Arabic or Chinese digits. A number never starts inside
// another number or after 第 (an ordinal); runs too long for a date or count
// (phone numbers) are no number.
std::optional<Number> Parser::ReadNumber(size_t pos) const {
  const char32_t previous = Before(pos);
  if (previous == U'第') return std::nullopt;
  size_t p = pos;
  if (IsAsciiDigit(At(p))) {
    if (IsAsciiDigit(previous)) return std::nullopt;
    int value = 0;
    for (; IsAsciiDigit(At(p)); ++p) {
      if (p - pos >= 9) return std::nullopt;
      value = value * 10 + static_cast<int>(At(p) - U'0');
    }
    return Number{value, static_cast<int>(p - pos), true, false, p};
  }
  if (!IsChineseNumeral(At(p)) || IsChineseNumeral(previous)) {
    return std::nullopt;
  }
  int sequence = 0;   // digit by digit: 二〇二四
  int total = 0;      // positional: 二十六
  int pending = -1;   // digit waiting for its unit
  bool positional = false;
  for (; IsChineseNumeral(At(p)); ++p) {
    if (p - pos >= 8) return std::nullopt;
    const int unit = ChineseUnitValue(At(p));
    if (unit > 0) {
      positional = true;
      total += (pending > 0 ? pending : 1) * unit;
      pending = -1;
    } else {
      pending = ChineseDigitValue(At(p));
      sequence = sequence * 10 + pending;
    }
  }
  const int value = positional ? total + std::max(pending, 0) : sequence;
  return Number{value, static_cast<int>(p - pos), false, positional, p};
}

// A count of days, weeks, months or years; four-digit numbers are years.
std::optional<Number> Parser::ReadCount(size_t pos) const {
  auto number = ReadNumber(pos);
  if (!number || number->value >= 1000) return std::nullopt;
  return number;
}

std::optional<int> Parser::ReadTwoDigits(size_t pos) const {
  if (!IsAsciiDigit(At(pos)) || !IsAsciiDigit(At(pos + 1)) ||
      IsAsciiDigit(At(pos + 2))) {
    return std::nullopt;
  }
  return static_cast<int>((At(pos) - U'0') * 10 + (At(pos + 1) - U'0'));
}

// Reads [year 年][month 月[day 日|号]] or a lone day 日|号. A two-digit
// year needs a month after it (24年 alone is a duration). The whole read
// fails when a month or day is out of range, so 2024年13月 is no year.
std::optional<DateFields> Parser::ReadDateFields(size_t pos) const {
  DateFields fields{};
  size_t p = pos;
  if (auto year = ReadNumber(p); year && At(year->next) == U'年') {
    if (year->length == 4 && !year->positional &&
        IsPlausibleYear(year->value)) {
      fields.year = year->value;
      p = year->next + 1;
    } else if (year->length == 2 && year->arabic) {
      const std::optional<Number> month = ReadNumber(year->next + 1);
      if (month && At(month->next) == U'月') {
        fields.year = FullYear(year->value, today_.year);
        p = year->next + 1;
      }
    }
  }
  if (auto month = ReadNumber(p); month && At(month->next) == U'月') {
    if (month->value < 1 || month->value > 12) return std::nullopt;
    fields.month = month->value;
    p = month->next + 1;
    if (At(p) == U'份') ++p;
  }
  if (!fields.year || fields.month) {
    if (auto day = ReadNumber(p);
        day && (At(day->next) == U'日' || At(day->next) == U'号')) {
      if (day->value < 1 || day->value > 31) return std::nullopt;
      fields.day = day->value;
      p = day->next + 1;
    }
  }
  if (p == pos) return std::nullopt;
  fields.next = p;
  return fields;
}

// Reads 14:30[:05], 14时30分[15秒], 3点, 9点半 or 3点整, optionally after a
// period of the day (上午, 下午...), which shifts afternoon hours by twelve.
std::optional<TimeOfDay> Parser::ReadTimeOfDay(size_t pos,
                                               bool require_period) const {
  size_t p = pos;
  const std::optional<WordHit> period = FirstWord(p, kDayPeriods);
  if (period) {
    p = period->next;
  } else if (require_period) {
    return std::nullopt;
  }
  const std::optional<Number> hour = ReadNumber(p);
  if (!hour || hour->length > 2) return std::nullopt;
  TimeOfDay time{hour->value, 0, 0, Unit::kHour, period.has_value(),
                 hour->next};
  p = hour->next;
  if (At(p) == U':' && hour->arabic) {
    const std::optional<int> minute = ReadTwoDigits(p + 1);
    if (!minute) return std::nullopt;
    time.minute = *minute;
    time.unit = Unit::kMinute;
    p += 3;
    if (At(p) == U':') {
      if (const std::optional<int> second = ReadTwoDigits(p + 1)) {
        time.second = *second;
        time.unit = Unit::kSecond;
        p += 3;
      }
    }
  } else if (At(p) == U'点' || At(p) == U'时') {
    ++p;
    if (At(p) == U'半' || At(p) == U'整') {
      time.minute = At(p) == U'半' ? 30 : 0;
      time.unit = Unit::kMinute;
      ++p;
    } else if (auto minute = ReadNumber(p); minute && minute->length <= 2) {
      time.minute = minute->value;
      time.unit = Unit::kMinute;
      p = minute->next;
      if (At(p) == U'分') ++p;
      if (auto second = ReadNumber(p);
          second && second->length <= 2 && At(second->next) == U'秒') {
        time.second = second->value;
        time.unit = Unit::kSecond;
        p = second->next + 1;
      }
    }
  } else {
    return std::nullopt;
  }
  if (period && period->value == kAfternoon && time.hour < 12) time.hour += 12;
  if (period && period->value == kNoon && time.hour < 11) time.hour += 12;
  if (time.hour > 23 || time.minute > 59 || time.second > 59) {
    return std::nullopt;
  }
  time.next = p;
  return time;
}

// Skips a weekday in brackets after a date, as in 2024年5月6日（星期一）.
size_t Parser::SkipWeekdayNote(size_t pos) const {
  if (At(pos) != U'(') return pos;
  const std::optional<WordHit> unit = FirstWord(pos + 1, kWeekUnits);
  if (!unit || WeekdayValue(At(unit->next)) == 0 ||
      At(unit->next + 1) != U')') {
    return pos;
  }
  return unit->next + 2;
}

// A day followed by a time of day narrows to that hour, minute or second.
Match Parser::WithTimeOfDay(const Match& day) const {
  const size_t p = SkipSpaces(SkipWeekdayNote(day.next));
  if (auto time = ReadTimeOfDay(p, false)) return Narrow(day.start.date, *time);
  return day;
}

// 第一季度, 一季度, 第1季度, Q1, 上半年 or 下半年 of `year`, read at `pos`.
std::optional<Match> Parser::MatchPartOfYear(size_t pos, int year) const {
  if (auto half = FirstWord(pos, kHalfYears)) {
    return DaysMatch({year, half->value, 1},
                     AddDays(AddMonths({year, half->value, 1}, 6), -1),
                     Unit::kQuarter, half->next);
  }
  size_t p = pos;
  const bool letter = At(p) == U'Q' || At(p) == U'q';
  if (letter || At(p) == U'第') ++p;
  const char32_t digit = At(p);
  const int quarter = IsAsciiDigit(digit) ? static_cast<int>(digit - U'0')
                                          : ChineseDigitValue(digit);
  if (quarter < 1 || quarter > 4 || digit == U'两') return std::nullopt;
  ++p;
  if (letter) {
    if (IsAsciiDigit(At(p))) return std::nullopt;
  } else if (auto next = Word(p, U"季度")) {
    p = *next;
  } else {
    return std::nullopt;
  }
  const Date first{year, 3 * quarter - 2, 1};
  return DaysMatch(first, AddDays(AddMonths(first, 3), -1), Unit::kQuarter, p);
}

// Narrows a year to a quarter or half and a month to a third of it, when
// the text names one right after.
Match Parser::Subdivide(const Match& match) const {
  const Date& first = match.start.date;
  if (match.unit == Unit::kYear) {
    const size_t after = At(match.next) == U'度' ? match.next + 1 : match.next;  // 2024年度第一季度
    if (auto part = MatchPartOfYear(after, first.year)) return *part;
  } else if (match.unit == Unit::kMonth) {
    if (auto third = FirstWord(match.next, kTenDays)) {
      const Date end = third->value == 21
                           ? Date{first.year, first.month,
                                  DaysInMonth(first.year, first.month)}
                           : Date{first.year, first.month, third->value + 9};
      return DaysMatch({first.year, first.month, third->value}, end,
                       Unit::kTenDays, third->next);
    }
  }
  return match;
}

// 第三季度 or 下半年 with no year: this year's.
std::optional<Match> Parser::MatchPartOfThisYear(size_t pos) const {
  // Q1 alone is too vague; 13季度 holds no quarter 3.
  if (At(pos) == U'Q' || At(pos) == U'q' || IsAsciiDigit(Before(pos)) ||
      IsChineseNumeral(Before(pos))) {
    return std::nullopt;
  }
  return MatchPartOfYear(pos, today_.year);
}

// 2024-05-06, 2024/5/6 or 2024.5.6.
std::optional<Match> Parser::MatchNumericDate(size_t pos) const {
  const std::optional<Number> year = ReadNumber(pos);
  if (!year || !year->arabic || year->length != 4 ||
      !IsPlausibleYear(year->value)) {
    return std::nullopt;
  }
  const char32_t separator = At(year->next);
  if (separator != U'-' && separator != U'/' && separator != U'.') {
    return std::nullopt;
  }
  const std::optional<Number> month = ReadNumber(year->next + 1);
  if (!month || !month->arabic || month->length > 2 ||
      At(month->next) != separator) {
    return std::nullopt;
  }
  const std::optional<Number> day = ReadNumber(month->next + 1);
  if (!day || !day->arabic || day->length > 2) return std::nullopt;
  // 1.2.3.4 style version numbers are not dates.
  if (separator == U'.' && At(day->next) == U'.' &&
      IsAsciiDigit(At(day->next + 1))) {
    return std::nullopt;
  }
  if (month->value < 1 || month->value > 12 || day->value < 1 ||
      day->value > DaysInMonth(year->value, month->value)) {
    return std::nullopt;
  }
  return DayMatch({year->value, month->value, day->value}, day->next);
}

// A year, a year and month, or a date with at least a month and day. Lone
// days and months are too ambiguous. A date starts at a field boundary, so
// the month of an invalid 2023年2月29日 is not read again on its own.
std::optional<Match> Parser::MatchCalendarDate(size_t pos) const {
  if (Before(pos) == U'年' || Before(pos) == U'月') return std::nullopt;
  const std::optional<DateFields> fields = ReadDateFields(pos);
  if (!fields || (!fields->year && !(fields->month && fields->day))) {
    return std::nullopt;
  }
  return ResolveFields(*fields, today_.year, std::nullopt);
}

// A day of this month on its own: 20日, 三十一日. Not a count of days
// (30日内, 10日后) and not a day after a month (the month's own field).
std::optional<Match> Parser::MatchLoneDay(size_t pos) const {
  if (Before(pos) == U'年' || Before(pos) == U'月') return std::nullopt;
  const std::optional<Number> day = ReadNumber(pos);
  if (!day || At(day->next) != U'日' ||
      kDayCountTails.find(At(day->next + 1)) != std::u32string_view::npos ||
      day->value < 1 || day->value > DaysInMonth(today_.year, today_.month)) {
    return std::nullopt;
  }
  return DayMatch({today_.year, today_.month, day->value}, day->next + 1);
}

// 2024Q2: a year and quarter written without 年.
std::optional<Match> Parser::MatchYearQuarter(size_t pos) const {
  const std::optional<Number> year = ReadNumber(pos);
  if (!year || !year->arabic || year->length != 4 ||
      !IsPlausibleYear(year->value) ||
      (At(year->next) != U'Q' && At(year->next) != U'q')) {
    return std::nullopt;
  }
  return MatchPartOfYear(year->next, year->value);
}

// 未来三天, 未来2周, 未来一个月: from today to that far ahead.
std::optional<Match> Parser::MatchComingPeriod(size_t pos) const {
  const std::optional<size_t> start = Word(pos, U"未来");
  if (!start) return std::nullopt;
  const std::optional<Number> count = ReadCount(*start);
  if (!count) return std::nullopt;
  for (const OffsetUnit& unit : kOffsetUnits) {
    if (auto next = Word(count->next, unit.word)) {
      const Date last = AddMonths(AddDays(today_, count->value * unit.days),
                                  count->value * unit.months);
      Match match = DaysMatch(today_, last, Unit::kWeek, *next);
      match.span = true;
      return match;
    }
  }
  return std::nullopt;
}

// 今年, 明年, 去年..., optionally narrowed by a month and day: 明年3月5日.
std::optional<Match> Parser::MatchRelativeYear(size_t pos) const {
  if (InsideWord(pos)) return std::nullopt;
  const std::optional<WordHit> word = FirstWord(pos, kRelativeYears);
  if (!word) return std::nullopt;
  const int year = today_.year + word->value;
  const std::optional<DateFields> fields = ReadDateFields(word->next);
  if (fields && !fields->year) return ResolveFields(*fields, year, std::nullopt);
  return YearMatch(year, word->next);
}

// 本月, 下个月, 上月..., optionally narrowed by a day: 下个月5号.
std::optional<Match> Parser::MatchRelativeMonth(size_t pos) const {
  if (InsideWord(pos)) return std::nullopt;
  const std::optional<WordHit> shift = FirstWord(pos, kPeriodShifts);
  if (!shift || At(shift->next) != U'月') return std::nullopt;
  const Date month = AddMonths({today_.year, today_.month, 1}, shift->value);
  const size_t next = shift->next + 1;
  const std::optional<DateFields> fields = ReadDateFields(next);
  if (fields && !fields->year && !fields->month) {
    return ResolveFields(*fields, month.year, month.month);
  }
  return MonthMatch(month.year, month.month, next);
}

// 本周, 下个星期, 上礼拜 (Monday to Sunday), 下周三, 周五 (this week), 周末.
std::optional<Match> Parser::MatchWeek(size_t pos) const {
  if (InsideWord(pos)) return std::nullopt;
  const std::optional<WordHit> shift = FirstWord(pos, kPeriodShifts);
  const std::optional<WordHit> unit =
      FirstWord(shift ? shift->next : pos, kWeekUnits);
  if (!unit) return std::nullopt;
  const int weeks = shift ? shift->value : 0;
  const Date monday =
      AddDays(today_, 1 - IsoWeekday(today_) + 7 * weeks);
  if (const int weekday = WeekdayValue(At(unit->next)); weekday > 0) {
    return DayMatch(AddDays(monday, weekday - 1), unit->next + 1);
  }
  if (At(unit->next) == U'末') {
    return DaysMatch(AddDays(monday, 5), AddDays(monday, 6), Unit::kWeek,
                     unit->next + 1);
  }
  if (!shift) return std::nullopt;
  return DaysMatch(monday, AddDays(monday, 6), Unit::kWeek, unit->next);
}

// 今天, 明天, 大前天...
std::optional<Match> Parser::MatchRelativeDay(size_t pos) const {
  if (InsideWord(pos)) return std::nullopt;
  const std::optional<WordHit> word = FirstWord(pos, kRelativeDays);
  if (!word) return std::nullopt;
  return DayMatch(AddDays(today_, word->value), word->next);
}

// N天后, 三个月前, 2周以后, 一年之前: the day that far from today.
std::optional<Match> Parser::MatchOffset(size_t pos) const {
  const std::optional<Number> count = ReadCount(pos);
  if (!count) return std::nullopt;
  const OffsetUnit* unit = nullptr;
  size_t p = count->next;
  for (const OffsetUnit& candidate : kOffsetUnits) {
    if (auto next = Word(p, candidate.word)) {
      unit = &candidate;
      p = *next;
      break;
    }
  }
  if (unit == nullptr) return std::nullopt;
  const std::optional<WordHit> direction = FirstWord(p, kOffsetDirections);
  if (!direction) return std::nullopt;
  const int amount = count->value * direction->value;
  const Date target = AddMonths(AddDays(today_, amount * unit->days),
                                amount * unit->months);
  return DayMatch(target, direction->next);
}

// A time of day on its own counts as today only with a period word, as in
// 下午3点; a bare 3点 is too often something else.
std::optional<Match> Parser::MatchTimeToday(size_t pos) const {
  if (auto time = ReadTimeOfDay(pos, true)) return Narrow(today_, *time);
  return std::nullopt;
}

std::optional<Match> Parser::MatchPoint(size_t pos) const {
  static constexpr Matcher kMatchers[] = {
      &Parser::MatchNumericDate,    &Parser::MatchYearQuarter,
      &Parser::MatchCalendarDate,   &Parser::MatchRelativeYear,
      &Parser::MatchRelativeMonth,  &Parser::MatchWeek,
      &Parser::MatchRelativeDay,    &Parser::MatchOffset,
      &Parser::MatchLoneDay,        &Parser::MatchComingPeriod,
      &Parser::MatchPartOfThisYear, &Parser::MatchTimeToday,
  };
  for (Matcher matcher : kMatchers) {
    if (auto match = (this->*matcher)(pos)) {
      return match->unit == Unit::kDay ? WithTimeOfDay(*match)
                                       : Subdivide(*match);
    }
  }
  return std::nullopt;
}

// The end of a span may leave out what it shares with the start: the year
// (1月1日至3月1日, 第一季度至第三季度), the year and month (5月1日至10日) or
// the whole date (9:00至17:00). 至今 ends it today.
std::optional<Match> Parser::MatchSpanEnd(size_t pos,
                                          const Match& first) const {
  const bool first_has_day = first.unit >= Unit::kDay;
  if (auto fields = ReadDateFields(pos)) {
    const std::optional<int> month =
        first_has_day ? std::optional<int>(first.start.date.month)
                      : std::nullopt;
    auto last = ResolveFields(*fields, first.start.date.year, month);
    if (!last) return std::nullopt;
    return last->unit == Unit::kDay ? WithTimeOfDay(*last) : Subdivide(*last);
  }
  if (first.unit == Unit::kQuarter) {
    if (auto part = MatchPartOfYear(pos, first.start.date.year)) return part;
  }
  if (first_has_day) {
    if (auto time = ReadTimeOfDay(pos, false)) {
      // 下午3点至5点: an end without a period of the day stays in the
      // afternoon of its start.
      if (!time->has_period && first.start.hour >= 12 && time->hour < 12 &&
          time->hour + 12 > first.start.hour) {
        time->hour += 12;
      }
      return Narrow(first.start.date, *time);
    }
  }
  if (auto point = MatchPoint(pos)) return point;
  if (auto now = FirstWord(pos, kNowWords)) return DayMatch(today_, now->next);
  return std::nullopt;
}

// Extends a point into a span when a connector and a second point follow,
// as in 2024年5月6日至5月8日 or 2024年5月6日起至12月31日.
std::optional<Match> Parser::MatchSpan(const Match& first) const {
  size_t after_first = SkipSpaces(first.next);
  if (At(after_first) == U'起') after_first = SkipSpaces(after_first + 1);
  const std::optional<WordHit> connector =
      FirstWord(after_first, kSpanConnectors);
  if (!connector) return std::nullopt;
  size_t p = connector->next;
  while (At(p) == U'—') ++p;
  const std::optional<Match> last = MatchSpanEnd(SkipSpaces(p), first);
  if (!last) return std::nullopt;
  return Match{first.start, last->end, first.unit, last->next};
}

// 三天, 3个月, 1.5年, 5个工作日, 30日内: an amount of time with no anchor.
std::optional<size_t> Parser::MatchDuration(size_t pos) const {
  const std::optional<Number> count = ReadCount(pos);
  if (!count) return std::nullopt;
  size_t p = count->next;
  if (count->arabic && At(p) == U'.' && IsAsciiDigit(At(p + 1))) {
    ++p;
    while (IsAsciiDigit(At(p))) ++p;
  }
  const std::optional<WordHit> unit = FirstWord(p, kDurationUnits);
  if (!unit) return std::nullopt;
  // 一年级 is a school grade; 24年5月 is a date with a two-digit year.
  const char32_t following = At(unit->next);
  const bool year_then_number =
      At(p) == U'年' &&
      (IsAsciiDigit(following) || IsChineseNumeral(following));
  if (following == U'级' || year_then_number) return std::nullopt;
  return unit->next;
}

std::optional<TimeResult> Parser::FindFirst() const {
  for (size_t pos = 0; pos < text_.size(); ++pos) {
    if (auto point = MatchPoint(pos)) {
      if (auto span = MatchSpan(*point)) {
        return TimeResult{"time_span", Format(span->start), Format(span->end)};
      }
      return TimeResult{point->span ? "time_span" : "time_point",
                        Format(point->start), Format(point->end)};
    }
    if (MatchDuration(pos)) return TimeResult{"time_delta", "", ""};
  }
  return std::nullopt;
}

std::vector<TimeExpression> Parser::FindAll() const {
  std::vector<TimeExpression> found;
  for (size_t pos = 0; pos < text_.size();) {
    if (auto point = MatchPoint(pos)) {
      if (auto span = MatchSpan(*point)) {
        found.push_back({pos, span->next, "time_span"});
        pos = span->next;
      } else {
        found.push_back({pos, point->next, "time_point"});
        pos = point->next;
      }
    } else if (auto end = MatchDuration(pos)) {
      found.push_back({pos, *end, "time_delta"});
      pos = *end;
    } else {
      ++pos;
    }
  }
  return found;
}

bool LocalToday(double time_base, Date& today) {
  const std::time_t seconds = static_cast<std::time_t>(std::floor(time_base));
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return false;
  today = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  return true;
}

}  // namespace

std::vector<TimeExpression> find_time_expressions(std::u32string_view text, double time_base) {
  Date today{};
  if (!LocalToday(time_base, today)) return {};
  return Parser(Normalize(text), today).FindAll();
}

std::optional<TimeResult> parse_time(std::u32string_view text,
                                     double time_base) {
  Date today{};
  if (!LocalToday(time_base, today)) return std::nullopt;
  return Parser(Normalize(text), today).FindFirst();
}

}  // namespace vexto::timeparse
