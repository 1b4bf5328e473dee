// The characters and words of Chinese time expressions: numerals, relative
// words, units, festivals, solar terms, seasons and period edges. Longer
// words come before their prefixes so that the first hit is the longest.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "diagnostics/timeparse/calendar.h"

namespace vexto::timeparse::detail {

inline bool IsAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Four-digit numbers outside this range are codes or amounts, not years.
inline bool IsPlausibleYear(int year) { return year >= 1900 && year < 2200; }

// A two-digit year lies at most ten years ahead of today, else in the
// previous century: 24年 is 2024 and 98年 is 1998 (seen from 2026).
inline int FullYear(int two_digits, int this_year) {
  const int year = 2000 + two_digits;
  return year <= this_year + 10 ? year : year - 100;
}

inline int ChineseDigitValue(char32_t c) {
  static constexpr std::u32string_view kDigits = U"〇一二三四五六七八九";
  if (c == U'零') return 0;
  if (c == U'两') return 2;
  const size_t index = kDigits.find(c);
  return index == std::u32string_view::npos ? -1 : static_cast<int>(index);
}

inline int ChineseUnitValue(char32_t c) {
  switch (c) {
    case U'十': return 10;
    case U'百': return 100;
    case U'千': return 1000;
    default: return 0;
  }
}

inline bool IsChineseNumeral(char32_t c) {
  return ChineseDigitValue(c) >= 0 || ChineseUnitValue(c) > 0;
}

// The weekday numerals after 周, 星期 or 礼拜: 一 to 六 and 日 or 天 (Sunday),
// or the digits 1 to 7 (周3, 星期7). Monday is 1 and Sunday 7; 0 when `c`
// is no weekday numeral (周七夕, 星期两).
inline int WeekdayValue(char32_t c) {
  static constexpr std::u32string_view kNumerals = U"一二三四五六";
  if (c == U'日' || c == U'天') return 7;
  if (c >= U'1' && c <= U'7') return static_cast<int>(c - U'0');
  const size_t index = kNumerals.find(c);
  return index == std::u32string_view::npos ? 0 : static_cast<int>(index) + 1;
}

struct WordValue {
  std::u32string_view word;
  int value;
};

// Longer words come before their prefixes so the first hit is the longest.
inline constexpr WordValue kRelativeDays[] = {
    {U"大前天", -3}, {U"大后天", 3}, {U"前天", -2}, {U"后天", 2},
    {U"昨天", -1},   {U"昨日", -1},  {U"今天", 0},  {U"今日", 0},
    {U"明天", 1},    {U"明日", 1},
};
inline constexpr WordValue kRelativeYears[] = {
    {U"大前年", -3}, {U"大后年", 3}, {U"前年", -2}, {U"后年", 2},
    {U"去年", -1},   {U"今年", 0},   {U"本年", 0},  {U"明年", 1},
    {U"来年", 1},
};
// Prefixes of weeks and months: this, next, last, the one after next and
// the one before last.
inline constexpr WordValue kPeriodShifts[] = {
    {U"这个", 0},   {U"这", 0},   {U"本", 0},     {U"下下个", 2},
    {U"下下", 2},   {U"下个", 1}, {U"下", 1},     {U"上上个", -2},
    {U"上上", -2},  {U"上个", -1}, {U"上", -1},
};
inline constexpr WordValue kWeekUnits[] = {
    {U"周", 0}, {U"星期", 0}, {U"礼拜", 0},
};
enum { kNoShift, kAfternoon, kNoon };
inline constexpr WordValue kDayPeriods[] = {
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
inline constexpr OffsetUnit kOffsetUnits[] = {
    {U"天", 1, 0},      {U"日", 1, 0},    {U"周", 7, 0},
    {U"个星期", 7, 0},  {U"星期", 7, 0},  {U"个礼拜", 7, 0},
    {U"礼拜", 7, 0},    {U"个月", 0, 1},  {U"年", 0, 12},
};
// `date` moved by `amount` of `unit`, clamping the day to a shorter month.
// std::nullopt when that leaves the years 1 to 9999.
inline std::optional<Date> Shift(Date date, const OffsetUnit& unit, long amount) {
  constexpr long kFirstDay = -719162;  // 0001-01-01, in days since 1970-01-01
  constexpr long kLastDay = 2932896;   // 9999-12-31
  const long day = ToSysDays(date).time_since_epoch().count() + amount * unit.days;
  if (day < kFirstDay || day > kLastDay) return std::nullopt;
  const Date moved = FromSysDays(std::chrono::sys_days{std::chrono::days{day}});
  const long month_index = moved.year * 12L + (moved.month - 1) + amount * unit.months;
  if (month_index < 12 || month_index >= 10000 * 12) return std::nullopt;
  return AddMonths(moved, static_cast<int>(amount * unit.months));
}

inline constexpr WordValue kOffsetDirections[] = {
    {U"以后", 1},  {U"之后", 1},  {U"后", 1},
    {U"以前", -1}, {U"之前", -1}, {U"前", -1},
};
inline constexpr WordValue kDurationUnits[] = {
    {U"个工作日", 0}, {U"工作日", 0}, {U"个月", 0},   {U"个星期", 0},
    {U"个礼拜", 0},   {U"个小时", 0}, {U"小时", 0},   {U"分钟", 0},
    {U"星期", 0},     {U"礼拜", 0},   {U"天", 0},     {U"周", 0},
    {U"年", 0},       {U"日历天", 0}, {U"日以内", 0}, {U"日之内", 0},
    {U"日内", 0},
};
inline constexpr WordValue kSpanConnectors[] = {
    {U"到", 0}, {U"至", 0}, {U"~", 0}, {U"—", 0}, {U"–", 0}, {U"-", 0},
};
// The end of a span that reaches the present: 至今, 到现在, 至目前.
inline constexpr WordValue kNowWords[] = {
    {U"今", 0}, {U"现在", 0}, {U"目前", 0},
};
// Halves of a year, by their first month.
inline constexpr WordValue kHalfYears[] = {
    {U"上半年", 1}, {U"下半年", 7},
};
// Thirds of a month, by their first day; the last runs to the month's end.
inline constexpr WordValue kTenDays[] = {
    {U"上旬", 1}, {U"中旬", 11}, {U"下旬", 21},
};
// What may follow a day number that makes it a count of days instead of a
// day of the month: 30日内, 90日历天, 10日后, 5日以前, 3日之后.
inline constexpr std::u32string_view kDayCountTails = U"内历后前以之";

// Festivals on a fixed day of the Gregorian year. Longer names come first.
struct FixedDay {
  std::u32string_view word;
  int month;
  int day;
};
inline constexpr FixedDay kSolarFestivals[] = {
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
inline constexpr FixedDay kLunarFestivals[] = {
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
inline constexpr NthWeekday kWeekdayFestivals[] = {
    {U"母亲节", 5, 2, 7}, {U"父亲节", 6, 3, 7}, {U"感恩节", 11, 4, 4},
};
// The 24 solar terms in calendar order. Those that are also everyday words
// (雨水管网, 大雪纷飞, 白露为霜) count only right after a year.
struct SolarTerm {
  std::u32string_view word;
  bool needs_year;
};
inline constexpr SolarTerm kSolarTerms[24] = {
    {U"小寒", false}, {U"大寒", false}, {U"立春", false}, {U"雨水", true},
    {U"惊蛰", true},  {U"春分", false}, {U"清明", false}, {U"谷雨", true},
    {U"立夏", false}, {U"小满", true},  {U"芒种", true},  {U"夏至", false},
    {U"小暑", false}, {U"大暑", false}, {U"立秋", false}, {U"处暑", true},
    {U"白露", true},  {U"秋分", false}, {U"寒露", true},  {U"霜降", false},
    {U"立冬", false}, {U"小雪", true},  {U"大雪", true},  {U"冬至", false},
};
// Seasons run from their 立 term to the day before the next one (winter
// into the next year), by the index of that term.
inline constexpr WordValue kSeasons[] = {
    {U"春", 2}, {U"夏", 8}, {U"秋", 14}, {U"冬", 20},
};
inline constexpr std::u32string_view kSeasonSuffixes = U"季天";
// The edges of a year, by first and last month.
struct MonthRange {
  std::u32string_view word;
  int first;
  int last;
};
inline constexpr MonthRange kYearEdges[] = {
    {U"伊始", 1, 1}, {U"初", 1, 2},   {U"底", 11, 12},
    {U"末", 11, 12}, {U"终", 11, 12}, {U"尾", 11, 12},
};
// The edges of a month, by first and last day; 0 is the month's last day.
inline constexpr MonthRange kMonthEdges[] = {
    {U"初", 1, 5}, {U"底", 25, 0}, {U"末", 25, 0},
};
// The first or last month of a quarter (一季度末).
inline constexpr WordValue kQuarterEdges[] = {
    {U"初", 0}, {U"末", 2},
};
// Words that open a period ending now: 最近三天, 过去一周, 近三年.
inline constexpr WordValue kPastWords[] = {
    {U"过去的", 0}, {U"过去", 0}, {U"最近", 0}, {U"近", 0},
};
// What ends such a period: 近三年来, 最近一个月内, 三个月以来.
inline constexpr WordValue kPastTails[] = {
    {U"以来", 0}, {U"来", 0}, {U"内", 0}, {U"里", 0},
};
// Units of a past period; a bare 月 after a number (3月) is a month of the
// year and counts only after a past word (近三月).
inline constexpr OffsetUnit kPastUnits[] = {
    {U"天", 1, 0},     {U"日", 1, 0},     {U"周", 7, 0},   {U"个星期", 7, 0},
    {U"星期", 7, 0},   {U"个礼拜", 7, 0}, {U"礼拜", 7, 0}, {U"个月", 0, 1},
    {U"年", 0, 12},    {U"月", 0, 1},
};
// Units of a repeated time (每周, 每个工作日, 每隔3天).
enum { kEveryYear, kEveryQuarter, kEveryMonth, kEveryWeek, kEveryDay, kEveryClock };
inline constexpr WordValue kPeriodUnits[] = {
    {U"工作日", kEveryDay}, {U"交易日", kEveryDay}, {U"年", kEveryYear},
    {U"季度", kEveryQuarter}, {U"月", kEveryMonth}, {U"周", kEveryWeek},
    {U"星期", kEveryWeek},  {U"礼拜", kEveryWeek},  {U"天", kEveryDay},
    {U"日", kEveryDay},     {U"小时", kEveryClock},
    {U"钟头", kEveryClock}, {U"分钟", kEveryClock}, {U"秒", kEveryClock},
};
// Bare clock texts that mostly mean something else (差一点, 0时).
inline constexpr std::u32string_view kNotClockTimes[] = {U"一点", U"0时"};
// What makes a bare hour (3点, 三点: no period of the day, minutes, 钟 or
// 整) a clock time rather than a count of points (以下三点, 三点要求): a
// time word after it, or one of these before it.
inline constexpr WordValue kClockTails[] = {
    {U"以前", 0}, {U"以后", 0}, {U"之前", 0}, {U"之后", 0}, {U"前", 0},
    {U"后", 0},   {U"左右", 0}, {U"开始", 0}, {U"截止", 0}, {U"结束", 0},
    {U"为止", 0}, {U"止", 0},   {U"起", 0},   {U"准时", 0}, {U"到", 0},
    {U"至", 0},   {U"~", 0},    {U"-", 0},    {U"—", 0},    {U"开标", 0},
    {U"召开", 0}, {U"举行", 0}, {U"出发", 0}, {U"集合", 0}, {U"见", 0},
};
inline constexpr std::u32string_view kClockLeads[] = {
    U"截止", U"截至", U"定于", U"将于", U"拟于", U"准时", U"大约", U"约",
};
// What, after a festival, solar term or season (past any spaces), shows it
// stands as a time: 春节前, 国庆期间, 元旦当天, 中秋节放假, 国庆至元旦,
// 双十一活动.
// Longer words come first.
inline constexpr std::u32string_view kTimeFollowers[] = {
    U"以前", U"以后", U"之前", U"之后", U"前后", U"前夕", U"过后", U"以来",
    U"期间", U"假期", U"小长假", U"长假", U"黄金周", U"假日", U"节日", U"当天",
    U"当日", U"当晚", U"那天", U"这天", U"那日", U"之际", U"来临", U"到来",
    U"将至", U"放假", U"休假", U"活动", U"时期", U"时节", U"时候", U"时间", U"开始",
    U"结束", U"截止", U"为止", U"左右", U"前", U"后", U"假", U"节", U"至",
    U"到", U"起", U"止", U"时", U"夜",
};
// Bracket pairs that may hold a weekday note after a date: ASCII, the CJK
// brackets, their small and vertical presentation forms, the mathematical
// brackets and the ornamental ones, the half-width corner brackets, and the
// quotation marks. The full-width （）［］｛｝＜＞ and 【】〔〕 reach the
// parser folded (Normalize) to the ASCII ones and [].
struct BracketPair {
  char32_t open;
  char32_t close;
};
inline constexpr BracketPair kBracketPairs[] = {
    {U'(', U')'},           {U'[', U']'},           {U'{', U'}'},
    {U'<', U'>'},           {U'\u3008', U'\u3009'}, {U'\u300A', U'\u300B'},
    {U'\u300C', U'\u300D'}, {U'\u300E', U'\u300F'}, {U'\u3016', U'\u3017'},
    {U'\u3018', U'\u3019'}, {U'\u301A', U'\u301B'}, {U'\uFE59', U'\uFE5A'},
    {U'\uFE5B', U'\uFE5C'}, {U'\uFE5D', U'\uFE5E'}, {U'\uFE64', U'\uFE65'},
    {U'\uFE35', U'\uFE36'}, {U'\uFE37', U'\uFE38'}, {U'\uFE39', U'\uFE3A'},
    {U'\uFE3B', U'\uFE3C'}, {U'\uFE3D', U'\uFE3E'}, {U'\uFE3F', U'\uFE40'},
    {U'\uFE41', U'\uFE42'}, {U'\uFE43', U'\uFE44'}, {U'\uFE47', U'\uFE48'},
    {U'\uFE17', U'\uFE18'}, {U'\u2329', U'\u232A'}, {U'\u27E8', U'\u27E9'},
    {U'\u27EA', U'\u27EB'}, {U'\u2985', U'\u2986'}, {U'\u2045', U'\u2046'},
    {U'\u2768', U'\u2769'}, {U'\u276A', U'\u276B'}, {U'\u2770', U'\u2771'},
    {U'\u2772', U'\u2773'}, {U'\u2774', U'\u2775'}, {U'\u2039', U'\u203A'},
    {U'\u00AB', U'\u00BB'}, {U'\u201C', U'\u201D'}, {U'\u2018', U'\u2019'},
    {U'"', U'"'},           {U'\'', U'\''},         {U'\u301D', U'\u301E'},
    {U'\u301D', U'\u301F'}, {U'\uFF5F', U'\uFF60'}, {U'\uFF62', U'\uFF63'},
    {U'\u2E28', U'\u2E29'},
};
// Punctuation that may stand between a date and its weekday note
// (2025年5月7日，星期三; 5月7日、周三): commas, enumeration commas and
// semicolons with their small forms, the slash and the middle dot;
// full-width forms arrive folded.
inline constexpr std::u32string_view kNoteSeparators = U",\u3001;\uFE50\uFE51\uFE54/\u00B7";

}  // namespace vexto::timeparse::detail
