#include "diagnostics/time_parser.h"

#include "core/host_signals.h"
#include "diagnostics/chinese_calendar.h"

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
  bool period = false;    // a repeated time (每周一); start and end are its first
  bool dateless = false;  // a repeated time with no date of its own (每隔3天)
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

bool SameDate(Date a, Date b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

bool IsWholeQuarter(const Match& match) {
  const Date& first = match.start.date;
  return first.day == 1 && (first.month - 1) % 3 == 0 &&
         SameDate(AddDays(AddMonths(first, 3), -1), match.end.date);
}

Match SpanMatch(Date first, Date last, Unit unit, size_t next) {
  Match match = DaysMatch(first, last, unit, next);
  match.span = true;
  return match;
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
// `date` moved by `amount` of `unit`, clamping the day to a shorter month.
Date Shift(Date date, const OffsetUnit& unit, int amount) {
  return AddMonths(AddDays(date, amount * unit.days), amount * unit.months);
}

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

// Festivals on a fixed day of the Gregorian year. Longer names come first.
struct FixedDay {
  std::u32string_view word;
  int month;
  int day;
};
constexpr FixedDay kSolarFestivals[] = {
    {U"元旦", 1, 1},         {U"情人节", 2, 14},     {U"三八妇女节", 3, 8},
    {U"三八节", 3, 8},       {U"妇女节", 3, 8},      {U"女神节", 3, 8},
    {U"三八", 3, 8},         {U"植树节", 3, 12},     {U"消费者权益日", 3, 15},
    {U"愚人节", 4, 1},       {U"地球日", 4, 22},     {U"五一劳动节", 5, 1},
    {U"五一节", 5, 1},       {U"劳动节", 5, 1},      {U"五一", 5, 1},
    {U"五四青年节", 5, 4},   {U"青年节", 5, 4},      {U"护士节", 5, 12},
    {U"六一儿童节", 6, 1},   {U"六一节", 6, 1},      {U"儿童节", 6, 1},
    {U"六一", 6, 1},         {U"七一建党节", 7, 1},  {U"建党节", 7, 1},
    {U"七一", 7, 1},         {U"八一建军节", 8, 1},  {U"建军节", 8, 1},
    {U"八一", 8, 1},         {U"教师节", 9, 10},     {U"国庆节", 10, 1},
    {U"国庆", 10, 1},        {U"万圣节", 10, 31},    {U"双十一", 11, 11},
    {U"双11", 11, 11},       {U"双十二", 12, 12},    {U"双12", 12, 12},
    {U"圣诞节", 12, 25},     {U"圣诞", 12, 25},
};
// Festivals on a fixed day of the lunar year; day 0 is the month's last day.
constexpr FixedDay kLunarFestivals[] = {
    {U"春节", 1, 1},      {U"大年初一", 1, 1},  {U"大年初二", 1, 2},
    {U"大年初三", 1, 3},  {U"大年初四", 1, 4},  {U"大年初五", 1, 5},
    {U"大年初六", 1, 6},  {U"大年初七", 1, 7},  {U"大年初八", 1, 8},
    {U"大年初九", 1, 9},  {U"大年初十", 1, 10}, {U"元宵节", 1, 15},
    {U"元宵", 1, 15},     {U"龙抬头", 2, 2},    {U"上巳节", 3, 3},
    {U"端午节", 5, 5},    {U"端午", 5, 5},      {U"端阳节", 5, 5},
    {U"端阳", 5, 5},      {U"七夕节", 7, 7},    {U"七夕", 7, 7},
    {U"中元节", 7, 15},   {U"中元", 7, 15},     {U"中秋节", 8, 15},
    {U"中秋", 8, 15},     {U"重阳节", 9, 9},    {U"重阳", 9, 9},
    {U"寒衣节", 10, 1},   {U"下元节", 10, 15},  {U"腊八节", 12, 8},
    {U"腊八", 12, 8},     {U"除夕", 12, 0},     {U"大年三十", 12, 0},
};
// Festivals on the n-th weekday (1 Monday ... 7 Sunday) of a month.
struct NthWeekday {
  std::u32string_view word;
  int month;
  int nth;
  int weekday;
};
constexpr NthWeekday kWeekdayFestivals[] = {
    {U"母亲节", 5, 2, 7}, {U"父亲节", 6, 3, 7}, {U"感恩节", 11, 4, 4},
};
// The 24 solar terms in calendar order. Those that are also everyday words
// (雨水管网, 大雪纷飞, 白露为霜) count only right after a year.
struct SolarTerm {
  std::u32string_view word;
  bool needs_year;
};
constexpr SolarTerm kSolarTerms[24] = {
    {U"小寒", false}, {U"大寒", false}, {U"立春", false}, {U"雨水", true},
    {U"惊蛰", true},  {U"春分", false}, {U"清明", false}, {U"谷雨", true},
    {U"立夏", false}, {U"小满", true},  {U"芒种", true},  {U"夏至", false},
    {U"小暑", false}, {U"大暑", false}, {U"立秋", false}, {U"处暑", true},
    {U"白露", true},  {U"秋分", false}, {U"寒露", true},  {U"霜降", false},
    {U"立冬", false}, {U"小雪", true},  {U"大雪", true},  {U"冬至", false},
};
// Seasons run from their 立 term to the day before the next one (winter
// into the next year), by the index of that term.
constexpr WordValue kSeasons[] = {
    {U"春", 2}, {U"夏", 8}, {U"秋", 14}, {U"冬", 20},
};
constexpr std::u32string_view kSeasonSuffixes = U"季天";
// The edges of a year, by first and last month.
struct MonthRange {
  std::u32string_view word;
  int first;
  int last;
};
constexpr MonthRange kYearEdges[] = {
    {U"伊始", 1, 1}, {U"初", 1, 2},   {U"底", 11, 12},
    {U"末", 11, 12}, {U"终", 11, 12}, {U"尾", 11, 12},
};
// The edges of a month, by first and last day; 0 is the month's last day.
constexpr MonthRange kMonthEdges[] = {
    {U"初", 1, 5}, {U"底", 25, 0}, {U"末", 25, 0},
};
// The first or last month of a quarter (一季度末).
constexpr WordValue kQuarterEdges[] = {
    {U"初", 0}, {U"末", 2},
};
// Words that open a period ending now: 最近三天, 过去一周, 近三年.
constexpr WordValue kPastWords[] = {
    {U"过去的", 0}, {U"过去", 0}, {U"最近", 0}, {U"近", 0},
};
// What ends such a period: 近三年来, 最近一个月内, 三个月以来.
constexpr WordValue kPastTails[] = {
    {U"以来", 0}, {U"来", 0}, {U"内", 0}, {U"里", 0},
};
// Units of a past period; a bare 月 after a number (3月) is a month of the
// year and counts only after a past word (近三月).
constexpr OffsetUnit kPastUnits[] = {
    {U"天", 1, 0},     {U"日", 1, 0},     {U"周", 7, 0},   {U"个星期", 7, 0},
    {U"星期", 7, 0},   {U"个礼拜", 7, 0}, {U"礼拜", 7, 0}, {U"个月", 0, 1},
    {U"年", 0, 12},    {U"月", 0, 1},
};
// Units of a repeated time (每周, 每个工作日, 每隔3天).
enum { kEveryYear, kEveryQuarter, kEveryMonth, kEveryWeek, kEveryDay, kEveryClock };
constexpr WordValue kPeriodUnits[] = {
    {U"工作日", kEveryDay}, {U"交易日", kEveryDay}, {U"年", kEveryYear},
    {U"季度", kEveryQuarter}, {U"月", kEveryMonth}, {U"周", kEveryWeek},
    {U"星期", kEveryWeek},  {U"礼拜", kEveryWeek},  {U"天", kEveryDay},
    {U"日", kEveryDay},     {U"小时", kEveryClock},
    {U"钟头", kEveryClock}, {U"分钟", kEveryClock}, {U"秒", kEveryClock},
};
// Bare clock texts that mostly mean something else (差一点, 0时).
constexpr std::u32string_view kNotClockTimes[] = {U"一点", U"0时"};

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
  bool colon = false;  // written 14:30 rather than 14点30分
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
  // The first of `units` at `pos` and the position after it.
  std::optional<std::pair<const OffsetUnit*, size_t>> FirstUnit(
      size_t pos, std::span<const OffsetUnit> units) const;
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
  std::optional<Match> MatchSince(const Match& first) const;
  std::optional<Match> MatchExpression(size_t pos) const;
  std::optional<std::pair<Date, size_t>> ReadFestival(size_t pos, int year,
                                                      bool after_year) const;
  std::optional<Match> ReadSeason(size_t pos, int year, bool after_year) const;
  std::optional<Match> ReadEdge(size_t pos, char32_t unit, int year,
                                int month) const;
  std::optional<Match> MatchFestival(size_t pos) const;
  std::optional<Match> MatchSeason(size_t pos) const;
  std::optional<Match> MatchEdgeOfThisPeriod(size_t pos) const;
  std::optional<Match> MatchRelativeQuarter(size_t pos) const;
  std::optional<Match> MatchPastPeriod(size_t pos) const;
  std::optional<Match> MatchRepeated(size_t pos) const;
  Match WithDayOffset(const Match& day) const;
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

std::optional<std::pair<const OffsetUnit*, size_t>> Parser::FirstUnit(
    size_t pos, std::span<const OffsetUnit> units) const {
  for (const OffsetUnit& unit : units) {
    if (auto next = Word(pos, unit.word)) return std::make_pair(&unit, *next);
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
    time.colon = true;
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
    if (At(p) == U'钟') ++p;
    if (At(p) == U'半' || At(p) == U'整') {
      time.minute = At(p) == U'半' ? 30 : 0;
      time.unit = Unit::kMinute;
      ++p;
    } else if (auto minute = ReadNumber(p); minute && minute->length <= 2) {
      // 三点五, 3点5: one digit after 点 without 分 is a decimal, no time.
      if (minute->length == 1 && At(minute->next) != U'分') return std::nullopt;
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
    if (auto part = MatchPartOfYear(after, first.year)) return Subdivide(*part);
    if (auto festival = ReadFestival(match.next, first.year, true)) {
      return DayMatch(festival->first, festival->second);
    }
    if (auto season = ReadSeason(match.next, first.year, true)) return *season;
    if (auto edge = ReadEdge(match.next, U'年', first.year, 1)) return *edge;
  } else if (match.unit == Unit::kQuarter && IsWholeQuarter(match)) {
    // A quarter's first or last month: 一季度末, 上季度初.
    if (auto edge = FirstWord(match.next, kQuarterEdges)) {
      const Date month = AddMonths(first, edge->value);
      Match part = MonthMatch(month.year, month.month, edge->next);
      part.span = true;
      return part;
    }
  } else if (match.unit == Unit::kMonth) {
    if (auto edge = ReadEdge(match.next, U'月', first.year, first.month)) {
      return *edge;
    }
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

// ---- Festivals, solar terms, seasons and the edges of years and months ---

// The day of a festival or solar term named at `pos` in `year` (for a lunar
// festival the lunar year, so 2026年除夕 falls in February 2027; for 小寒
// and 大寒 the year of solar terms from 立春 on), and the position after the
// name. Festivals named with numerals (五一, 三八) must stand apart from other
// numbers and from place names (五一路); the solar terms that are everyday
// words count only `after_year`.
std::optional<std::pair<Date, size_t>> Parser::ReadFestival(
    size_t pos, int year, bool after_year) const {
  for (const FixedDay& festival : kSolarFestivals) {
    const std::optional<size_t> next = Word(pos, festival.word);
    if (!next) continue;
    if (IsChineseNumeral(festival.word[0]) &&
        (IsChineseNumeral(Before(pos)) || IsAsciiDigit(Before(pos)) ||
         std::u32string_view(U"第周期拜").find(Before(pos)) != std::u32string_view::npos ||
         IsChineseNumeral(At(*next)) || IsAsciiDigit(At(*next)) ||
         std::u32string_view(U"月日号点时分秒天年个万元%.路街道巷村镇桥").find(At(*next)) !=
             std::u32string_view::npos)) {
      continue;
    }
    return std::make_pair(Date{year, festival.month, festival.day}, *next);
  }
  for (const FixedDay& festival : kLunarFestivals) {
    if (auto next = Word(pos, festival.word)) {
      const auto day = lunar_to_solar(year, festival.month, festival.day);
      if (!day) return std::nullopt;
      return std::make_pair(FromSysDays(*day), *next);
    }
  }
  for (const NthWeekday& festival : kWeekdayFestivals) {
    if (auto next = Word(pos, festival.word)) {
      const Date first{year, festival.month, 1};
      const int to_weekday = (festival.weekday - IsoWeekday(first) + 7) % 7;
      return std::make_pair(AddDays(first, to_weekday + 7 * (festival.nth - 1)), *next);
    }
  }
  for (int index = 0; index < 24; ++index) {
    const SolarTerm& term = kSolarTerms[index];
    std::optional<size_t> next = Word(pos, term.word);
    if (!next || (term.needs_year && !after_year)) continue;
    if (index == 6 && At(*next) == U'节') ++*next;  // 清明节
    // The terms' year runs from 立春: 2024年小寒 is in January 2025.
    const int term_year = index < 2 ? year + 1 : year;
    const std::optional<int> day = solar_term_day(term_year, index);
    if (!day) return std::nullopt;
    return std::make_pair(Date{term_year, index / 2 + 1, *day}, *next);
  }
  return std::nullopt;
}

// 春季, 夏天 (after a year also 2021年春): from the season's 立 term to the
// day before the next one.
std::optional<Match> Parser::ReadSeason(size_t pos, int year,
                                        bool after_year) const {
  const std::optional<WordHit> season = FirstWord(pos, kSeasons);
  if (!season) return std::nullopt;
  size_t next = season->next;
  if (kSeasonSuffixes.find(At(next)) != std::u32string_view::npos) {
    ++next;
  } else if (!after_year || (At(next) >= U'\u4E00' && At(next) <= U'\u9FFF')) {
    return std::nullopt;  // 春节, 冬奥会
  }
  const int last_index = (season->value + 6) % 24;
  const int last_year = season->value == 20 ? year + 1 : year;
  const std::optional<int> first_day = solar_term_day(year, season->value);
  const std::optional<int> last_day = solar_term_day(last_year, last_index);
  if (!first_day || !last_day) return std::nullopt;
  return SpanMatch({year, season->value / 2 + 1, *first_day},
                   AddDays({last_year, last_index / 2 + 1, *last_day}, -1),
                   Unit::kWeek, next);
}

// The edge of a year or month named after it: 年初 and 年底 (its first or
// last two months: 2024年底, 今年年初) when `unit` is 年, 月初 (the 1st to the
// 5th) and 月底 (the 25th to the end: 10月底, 十二月月底) when it is 月.
std::optional<Match> Parser::ReadEdge(size_t pos, char32_t unit, int year,
                                      int month) const {
  const bool of_year = unit == U'年';
  const size_t p = At(pos) == unit ? pos + 1 : pos;
  for (const MonthRange& edge : of_year ? std::span<const MonthRange>(kYearEdges)
                                        : std::span<const MonthRange>(kMonthEdges)) {
    const std::optional<size_t> next = Word(p, edge.word);
    if (!next) continue;
    if (of_year) {
      return SpanMatch({year, edge.first, 1},
                       {year, edge.last, DaysInMonth(year, edge.last)},
                       Unit::kMonth, *next);
    }
    const int last = edge.last == 0 ? DaysInMonth(year, month) : edge.last;
    return SpanMatch({year, month, edge.first}, {year, month, last},
                     Unit::kTenDays, *next);
  }
  return std::nullopt;
}

// A festival or solar term without a year: the coming one (today's counts).
std::optional<Match> Parser::MatchFestival(size_t pos) const {
  std::optional<std::pair<Date, size_t>> coming;
  for (int year = today_.year - 1; year <= today_.year + 1 && !coming; ++year) {
    auto festival = ReadFestival(pos, year, false);
    if (festival && ToSysDays(festival->first) >= ToSysDays(today_)) {
      coming = festival;
    }
  }
  if (!coming) return std::nullopt;
  return DayMatch(coming->first, coming->second);
}

// 春季, 冬天 without a year: this year's.
std::optional<Match> Parser::MatchSeason(size_t pos) const {
  return ReadSeason(pos, today_.year, false);
}

// 年底, 年初 and 月底, 月初 on their own: this year's and this month's.
std::optional<Match> Parser::MatchEdgeOfThisPeriod(size_t pos) const {
  if (IsAsciiDigit(Before(pos)) || IsChineseNumeral(Before(pos))) {
    return std::nullopt;
  }
  if (At(pos) != U'年' && At(pos) != U'月') return std::nullopt;
  return ReadEdge(pos, At(pos), today_.year, today_.month);
}

// 本季度, 上个季度, 下季度: this quarter and its neighbours.
std::optional<Match> Parser::MatchRelativeQuarter(size_t pos) const {
  if (InsideWord(pos)) return std::nullopt;
  const std::optional<WordHit> shift = FirstWord(pos, kPeriodShifts);
  if (!shift) return std::nullopt;
  const std::optional<size_t> next = Word(shift->next, U"季度");
  if (!next) return std::nullopt;
  const Date first = AddMonths(
      {today_.year, (today_.month - 1) / 3 * 3 + 1, 1}, 3 * shift->value);
  return SpanMatch(first, AddDays(AddMonths(first, 3), -1), Unit::kQuarter,
                   *next);
}

// 最近三天, 过去一周, 近三年, 三个月以来: from that far back to today.
std::optional<Match> Parser::MatchPastPeriod(size_t pos) const {
  const std::optional<WordHit> word = FirstWord(pos, kPastWords);
  if (word && Word(pos, U"近") &&
      std::u32string_view(U"将接附靠最").find(Before(pos)) !=
          std::u32string_view::npos) {
    return std::nullopt;
  }
  const std::optional<Number> count = ReadCount(word ? word->next : pos);
  if (!count) return std::nullopt;
  const auto unit = FirstUnit(count->next, kPastUnits);
  if (!unit || (!word && unit->first->word == U"月")) return std::nullopt;
  size_t p = unit->second;
  if (auto tail = FirstWord(p, kPastTails)) {
    if (!word && !Word(p, U"以来")) return std::nullopt;
    p = tail->next;
  } else if (!word) {
    return std::nullopt;
  }
  return SpanMatch(Shift(today_, *unit->first, -count->value), today_,
                   Unit::kWeek, p);
}

// 每周一, 每天晚上8点, 每月5号, 每年春节: a repeated time, resolved to its
// occurrence in the current week, day, month or year. 每隔3天, 每周 and
// 每年 alone repeat without naming a date.
std::optional<Match> Parser::MatchRepeated(size_t pos) const {
  const std::optional<size_t> every = Word(pos, U"每");
  if (!every) return std::nullopt;
  size_t p = *every;
  bool interval = false;
  if (auto gap = Word(p, U"间隔")) {
    p = *gap;
    interval = true;
  } else if (auto gap = Word(p, U"隔")) {
    p = *gap;
    interval = true;
  }
  if (auto count = ReadCount(p)) {
    p = count->next;
    interval = true;
  } else if (At(p) == U'半') {
    ++p;
    interval = true;
  }
  if (At(p) == U'个') ++p;
  const std::optional<WordHit> unit = FirstWord(p, kPeriodUnits);
  if (!unit) return std::nullopt;
  Match repeated = DaysMatch(today_, today_, Unit::kWeek, unit->next);
  repeated.period = true;
  repeated.dateless = true;
  if (interval) return repeated;
  const size_t after = At(unit->next) == U'的' ? unit->next + 1 : unit->next;
  std::optional<Match> point;
  switch (unit->value) {
    case kEveryWeek:
      point = MatchWeek(p);
      if (point) point = WithTimeOfDay(*point);
      break;
    case kEveryDay:
      point = MatchTimeToday(after);
      break;
    case kEveryMonth:
      if (auto fields = ReadDateFields(after);
          fields && !fields->year && !fields->month) {
        point = ResolveFields(*fields, today_.year, today_.month);
        if (point) point = WithTimeOfDay(*point);
      }
      break;
    case kEveryYear:
      if (auto fields = ReadDateFields(after); fields && !fields->year) {
        point = ResolveFields(*fields, today_.year, std::nullopt);
      } else {
        const Match year = YearMatch(today_.year, after);
        const Match part = Subdivide(year);
        if (part.next != year.next) point = part;
      }
      if (point && point->unit == Unit::kDay) point = WithTimeOfDay(*point);
      break;
    default:
      break;
  }
  if (!point) return repeated;
  point->period = true;
  return point;
}

// 国庆节前30天, 2024年5月6日后两周: a day moved by the offset after it.
Match Parser::WithDayOffset(const Match& day) const {
  const std::optional<WordHit> direction = FirstWord(day.next, kOffsetDirections);
  if (!direction) return day;
  const std::optional<Number> count = ReadCount(direction->next);
  if (!count) return day;
  const auto unit = FirstUnit(count->next, kOffsetUnits);
  if (!unit) return day;
  return DayMatch(
      Shift(day.start.date, *unit->first, count->value * direction->value),
      unit->second);
}

// 2025年以来, 今年以来: from the start of the point to today.
std::optional<Match> Parser::MatchSince(const Match& first) const {
  const std::optional<size_t> next = Word(SkipSpaces(first.next), U"以来");
  if (!next) return std::nullopt;
  return SpanMatch(first.start.date, today_, first.unit, *next);
}

// A point, extended to a span when one follows.
std::optional<Match> Parser::MatchExpression(size_t pos) const {
  std::optional<Match> point = MatchPoint(pos);
  if (!point || point->dateless) return point;
  if (auto span = MatchSpan(*point)) {
    span->span = true;
    span->period = point->period;
    return span;
  }
  if (auto since = MatchSince(*point)) return since;
  return point;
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
  if (!fields) return std::nullopt;
  // A month alone counts when its edge or third follows: 10月底, 九月下旬.
  const bool month_narrowed =
      fields->month && !fields->day &&
      (ReadEdge(fields->next, U'月', today_.year, *fields->month) ||
       FirstWord(fields->next, kTenDays));
  if (!fields->year && !(fields->month && fields->day) && !month_narrowed) {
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
  const auto unit = FirstUnit(count->next, kOffsetUnits);
  if (!unit) return std::nullopt;
  return SpanMatch(today_, Shift(today_, *unit->first, count->value),
                   Unit::kWeek, unit->second);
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
  const auto unit = FirstUnit(count->next, kOffsetUnits);
  if (!unit) return std::nullopt;
  const std::optional<WordHit> direction =
      FirstWord(unit->second, kOffsetDirections);
  if (!direction) return std::nullopt;
  return DayMatch(
      Shift(today_, *unit->first, count->value * direction->value),
      direction->next);
}

// A time of day on its own is today: 下午3点, 3点, 晚上8点半. Without a
// period of the day only the 点/时 forms count (a bare 1:50 is as often a
// ratio), and not 一点 or 0时, nor a number after a decimal point.
std::optional<Match> Parser::MatchTimeToday(size_t pos) const {
  if (auto time = ReadTimeOfDay(pos, true)) return Narrow(today_, *time);
  if (Before(pos) == U'.') return std::nullopt;
  const std::optional<TimeOfDay> time = ReadTimeOfDay(pos, false);
  if (!time || time->colon) return std::nullopt;
  const std::u32string_view read = std::u32string_view(text_).substr(pos, time->next - pos);
  for (std::u32string_view word : kNotClockTimes) {
    if (read == word) return std::nullopt;
  }
  return Narrow(today_, *time);
}

std::optional<Match> Parser::MatchPoint(size_t pos) const {
  static constexpr Matcher kMatchers[] = {
      &Parser::MatchNumericDate,     &Parser::MatchYearQuarter,
      &Parser::MatchCalendarDate,    &Parser::MatchRelativeYear,
      &Parser::MatchRelativeMonth,   &Parser::MatchRelativeQuarter,
      &Parser::MatchWeek,            &Parser::MatchRelativeDay,
      &Parser::MatchPastPeriod,      &Parser::MatchOffset,
      &Parser::MatchLoneDay,         &Parser::MatchComingPeriod,
      &Parser::MatchPartOfThisYear,  &Parser::MatchFestival,
      &Parser::MatchSeason,          &Parser::MatchEdgeOfThisPeriod,
      &Parser::MatchRepeated,        &Parser::MatchTimeToday,
  };
  for (Matcher matcher : kMatchers) {
    if (auto match = (this->*matcher)(pos)) {
      // A year may narrow to a festival's day, which a day offset and a
      // time of day narrow further: 2027年国庆节前30天, 除夕晚上8点.
      Match found = match->unit == Unit::kDay ? *match : Subdivide(*match);
      if (found.unit == Unit::kDay) found = WithTimeOfDay(WithDayOffset(found));
      found.period = match->period;  // 每年9月底 stays a repeated time
      return found;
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

const char* TypeOf(const Match& match) {
  if (match.period) return "time_period";
  return match.span ? "time_span" : "time_point";
}

std::optional<TimeResult> Parser::FindFirst() const {
  for (size_t pos = 0; pos < text_.size(); ++pos) {
    poll_host_signals();
    if (auto found = MatchExpression(pos)) {
      if (found->dateless) return TimeResult{TypeOf(*found), "", ""};
      return TimeResult{TypeOf(*found), Format(found->start), Format(found->end)};
    }
    if (MatchDuration(pos)) return TimeResult{"time_delta", "", ""};
  }
  return std::nullopt;
}

std::vector<TimeExpression> Parser::FindAll() const {
  std::vector<TimeExpression> found;
  for (size_t pos = 0; pos < text_.size();) {
    poll_host_signals();
    if (auto expression = MatchExpression(pos)) {
      found.push_back({pos, expression->next, TypeOf(*expression)});
      pos = expression->next;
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
