/*
 * Checks parse_time and find_time_expressions against fixed expectations, working in one pinned
 * time zone and from fixed base moments, so the results do not depend on the day of the run. Many
 * tests hand a table of Case rows to ExpectCases, which turns each UTF-8 text into code points and
 * compares type, start and end with what parse_time returns. The later tests build texts by nested
 * loops over word lists and also check, through Listed, which pieces of the text were taken as
 * expressions. The shared helpers and base moments are defined at namespace scope, and the zone
 * has to be set before the first base moment is computed.
 */
#include "diagnostics/time_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/unicode.h"
#include "diagnostics/timeparse/surnames.h"

namespace vexto::timeparse {
namespace {

// Every time_base below is a local moment in this zone (which has no
// daylight saving time), so results never depend on the machine's zone.
const bool kZoneSet = [] {
  // Objects at namespace scope in one translation unit are initialised in the order they are
  // defined, so this runs before kWednesday, kMonday and kSunday call mktime. Moved below them, it
  // would leave those bases computed in the machine's own zone. The last argument 1 replaces a TZ
  // that the environment already holds.
  setenv("TZ", "Asia/Shanghai", 1);
  // Makes the C library take up the new TZ at once. POSIX does not require localtime_r to reread
  // the variable by itself.
  tzset();
  return true;
}();

// Turns a local calendar moment, written with ordinary year and month numbers, into the epoch
// seconds that parse_time takes as its base. A std::tm counts years from 1900 and months from 0,
// so 2024, 5, 15 is stored as 124, 4, 15. The default of 10:30 puts the base inside the day, so a
// day result that starts at 00:00:00 shows that the base's clock time was dropped.
double LocalTime(int year, int month, int day, int hour = 10, int minute = 30) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // A negative value leaves it to mktime to find out whether daylight saving time applies; the
  // zeroed struct would instead claim that it does not.
  tm.tm_isdst = -1;
  // Bases before 1970 come out as negative seconds. The tests with a base in the year 100 or 1900
  // therefore need a signed time_t that reaches that far back.
  return static_cast<double>(std::mktime(&tm));
}

// Decodes UTF-8 into one element per code point, which is the unit in which TimeExpression counts
// its offsets. It relies on complete, well-formed input such as the literals here: the length
// comes from the lead byte alone, and the following bytes are read without a check against the end
// of the text.
std::u32string Utf32(std::string_view utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte tells how many bytes the character takes. For 年, stored as E5 B9 B4, the lead
    // E5 lies between E0 and F0, which gives 3.
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The shifted mask drops the length bits of the lead byte: 0x1F remains for two bytes, 0x0F
    // for three and 0x07 for four. For 年, E5 & 0x0F leaves 5.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      // Each following byte adds its low six bits. For 年 the value goes from 5 to 0x179 with B9,
      // and then to 0x5E74 with B4, which is its code point.
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    out.push_back(c);
    i += length;
  }
  return out;
}

// `type` is nullptr when the text must hold no time expression.
struct Case {
  const char* text;
  const char* type;
  // The empty defaults suit rows for durations and for repeats without a date, where parse_time
  // must return empty strings. In rows whose type is nullptr neither field is looked at.
  const char* start = "";
  const char* end = "";
};

constexpr const char* kPoint = "time_point";
constexpr const char* kSpan = "time_span";
constexpr const char* kDelta = "time_delta";

// Runs parse_time on each row of a table with one common base. The span parameter lets the tests
// pass arrays of different lengths without giving a size. A failing row does not end the loop, so
// one run reports the other wrong rows of the table too.
void ExpectCases(double time_base, std::span<const Case> cases) {
  for (const Case& c : cases) {
    // Every row fails at the same source lines, so the row's text has to be attached to the
    // message to show which one it was.
    SCOPED_TRACE(c.text);
    const std::optional<TimeResult> result = parse_time(Utf32(c.text), time_base);
    if (c.type == nullptr) {
      // The streamed values are evaluated only when the expectation fails, which is when the
      // optional holds a result, so dereferencing it here is valid.
      EXPECT_FALSE(result.has_value()) << result->start << " " << result->end;
      continue;
    }
    if (!result) {
      // An ASSERT macro would return from the function and skip the remaining rows. A plain
      // failure followed by continue keeps going and still avoids reading the empty optional
      // below.
      ADD_FAILURE() << "no time expression found";
      continue;
    }
    EXPECT_EQ(result->type, c.type);
    EXPECT_EQ(result->start, c.start);
    EXPECT_EQ(result->end, c.end);
  }
}

// Wednesday 2024-05-15 10:30, in a leap year.
const double kWednesday = LocalTime(2024, 5, 15);

// One day in many notations has to give one interval, from its first to its last second. Two ways
// of reading Chinese numerals meet in a single date: in 二〇二四年三月二十六日 the year is read digit by
// digit, while 二十六 is a number built from tens. Full-width digits and hyphens count like the ASCII
// ones.
TEST(TimeParserTest, AbsoluteDates) {
  const Case cases[] = {
      {"2024年5月6日", kPoint, "2024-05-06 00:00:00", "2024-05-06 23:59:59"},
      {"2024年5月6号", kPoint, "2024-05-06 00:00:00", "2024-05-06 23:59:59"},
      {"2024-05-06", kPoint, "2024-05-06 00:00:00", "2024-05-06 23:59:59"},
      {"2024/5/6", kPoint, "2024-05-06 00:00:00", "2024-05-06 23:59:59"},
      {"2024.5.6", kPoint, "2024-05-06 00:00:00", "2024-05-06 23:59:59"},
      {"二〇二四年五月六日", kPoint, "2024-05-06 00:00:00", "2024-05-06 23:59:59"},
      {"二零二四年十二月三十一日", kPoint, "2024-12-31 00:00:00",
       "2024-12-31 23:59:59"},
      {"二〇二四年十月十六日", kPoint, "2024-10-16 00:00:00", "2024-10-16 23:59:59"},
      {"二〇二四年三月二十六日", kPoint, "2024-03-26 00:00:00",
       "2024-03-26 23:59:59"},
      {"２０２４年５月６日", kPoint, "2024-05-06 00:00:00", "2024-05-06 23:59:59"},
      {"２０２４－０５－０６", kPoint, "2024-05-06 00:00:00", "2024-05-06 23:59:59"},
      {"2024年2月29日", kPoint, "2024-02-29 00:00:00", "2024-02-29 23:59:59"},
      // Without a year: the year of time_base, even when already past.
      {"5月6日", kPoint, "2024-05-06 00:00:00", "2024-05-06 23:59:59"},
      {"十二月三十一日", kPoint, "2024-12-31 00:00:00", "2024-12-31 23:59:59"},
      {"2月29日", kPoint, "2024-02-29 00:00:00", "2024-02-29 23:59:59"},
      // Months and years cover all their days.
      {"2024年5月", kPoint, "2024-05-01 00:00:00", "2024-05-31 23:59:59"},
      {"2024年2月份", kPoint, "2024-02-01 00:00:00", "2024-02-29 23:59:59"},
      {"2023年2月", kPoint, "2023-02-01 00:00:00", "2023-02-28 23:59:59"},
      {"2024年11月", kPoint, "2024-11-01 00:00:00", "2024-11-30 23:59:59"},
      {"2024年", kPoint, "2024-01-01 00:00:00", "2024-12-31 23:59:59"},
      {"二〇二五年度", kPoint, "2025-01-01 00:00:00", "2025-12-31 23:59:59"},
  };
  ExpectCases(kWednesday, cases);
}

// An impossible date must give no result at all, not a valid piece of itself. 2024年13月1日 may not
// fall back to 2024年 or to 3月1日, and 5月32日 may not shrink to 5月. This differs from an impossible
// clock time after a good date, which TimeOfDayNarrowsTheDay expects to leave the day standing.
TEST(TimeParserTest, InvalidDatesAreNoDates) {
  const Case cases[] = {
      {"2024年13月1日", nullptr},
      {"2023年2月29日", nullptr},
      {"二〇二三年二月二十九日", nullptr},
      {"2024年4月31日", nullptr},
      {"2月30日", nullptr},
      {"2024-02-30", nullptr},
      {"2024/13/01", nullptr},
      {"5月32日", nullptr},
      {"2024年0月5日", nullptr},
  };
  ExpectCases(kWednesday, cases);
}

// The finest unit given decides how long the interval is: 下午3点 covers an hour, 14:30 a minute and
// 14:30:15 a single second. An afternoon word adds 12 to a small hour, so 3 becomes 15 and 中午1点
// becomes 13, but 12 stays 12 and 下午15:00 stays 15. A time with no date belongs to the base day,
// and a word such as 上午 without an hour narrows nothing.
TEST(TimeParserTest, TimeOfDayNarrowsTheDay) {
  const Case cases[] = {
      {"2024年5月6日14:30", kPoint, "2024-05-06 14:30:00", "2024-05-06 14:30:59"},
      {"2024-05-06 14:30:15", kPoint, "2024-05-06 14:30:15", "2024-05-06 14:30:15"},
      {"2024年5月6日 14时30分", kPoint, "2024-05-06 14:30:00",
       "2024-05-06 14:30:59"},
      {"2024年5月6日14时30分15秒", kPoint, "2024-05-06 14:30:15",
       "2024-05-06 14:30:15"},
      {"2024年5月6日下午3点", kPoint, "2024-05-06 15:00:00", "2024-05-06 15:59:59"},
      {"2024年5月6日上午9点半", kPoint, "2024-05-06 09:30:00",
       "2024-05-06 09:30:59"},
      {"2024年5月6日晚上8点", kPoint, "2024-05-06 20:00:00", "2024-05-06 20:59:59"},
      {"2024年5月6日中午12点", kPoint, "2024-05-06 12:00:00", "2024-05-06 12:59:59"},
      {"2024年5月6日中午1点", kPoint, "2024-05-06 13:00:00", "2024-05-06 13:59:59"},
      {"2024年5月6日下午12点半", kPoint, "2024-05-06 12:30:00",
       "2024-05-06 12:30:59"},
      {"2024年5月6日下午15:00", kPoint, "2024-05-06 15:00:00",
       "2024-05-06 15:00:59"},
      {"２０２４年５月６日１４：３０", kPoint, "2024-05-06 14:30:00",
       "2024-05-06 14:30:59"},
      {"明天下午3点", kPoint, "2024-05-16 15:00:00", "2024-05-16 15:59:59"},
      {"下周一上午10点", kPoint, "2024-05-20 10:00:00", "2024-05-20 10:59:59"},
      {"下午3点", kPoint, "2024-05-15 15:00:00", "2024-05-15 15:59:59"},
      // An impossible time leaves the day whole.
      {"2024年5月6日25:00", kPoint, "2024-05-06 00:00:00", "2024-05-06 23:59:59"},
      {"2024年5月6日上午", kPoint, "2024-05-06 00:00:00", "2024-05-06 23:59:59"},
  };
  ExpectCases(kWednesday, cases);
}

// Offsets are counted in calendar days from the base day, and the result is that whole day. For
// 一百天后, 15 May has 16 days left in its month; June brings the count to 46 and July to 77, and the
// remaining 23 lead to 23 August. In 10日后 the 10日 is a count of ten days, not the tenth of a
// month.
TEST(TimeParserTest, RelativeDays) {
  const Case cases[] = {
      {"今天", kPoint, "2024-05-15 00:00:00", "2024-05-15 23:59:59"},
      {"今日", kPoint, "2024-05-15 00:00:00", "2024-05-15 23:59:59"},
      {"明天", kPoint, "2024-05-16 00:00:00", "2024-05-16 23:59:59"},
      {"明日", kPoint, "2024-05-16 00:00:00", "2024-05-16 23:59:59"},
      {"后天", kPoint, "2024-05-17 00:00:00", "2024-05-17 23:59:59"},
      {"大后天", kPoint, "2024-05-18 00:00:00", "2024-05-18 23:59:59"},
      {"昨天", kPoint, "2024-05-14 00:00:00", "2024-05-14 23:59:59"},
      {"昨日", kPoint, "2024-05-14 00:00:00", "2024-05-14 23:59:59"},
      {"前天", kPoint, "2024-05-13 00:00:00", "2024-05-13 23:59:59"},
      {"大前天", kPoint, "2024-05-12 00:00:00", "2024-05-12 23:59:59"},
      {"3天后", kPoint, "2024-05-18 00:00:00", "2024-05-18 23:59:59"},
      {"三天以后", kPoint, "2024-05-18 00:00:00", "2024-05-18 23:59:59"},
      {"10日后", kPoint, "2024-05-25 00:00:00", "2024-05-25 23:59:59"},
      {"30天后", kPoint, "2024-06-14 00:00:00", "2024-06-14 23:59:59"},
      {"20天前", kPoint, "2024-04-25 00:00:00", "2024-04-25 23:59:59"},
      {"十五天之前", kPoint, "2024-04-30 00:00:00", "2024-04-30 23:59:59"},
      {"一百天后", kPoint, "2024-08-23 00:00:00", "2024-08-23 23:59:59"},
  };
  ExpectCases(kWednesday, cases);
}

// Weeks run from Monday to Sunday. A weekday without 上 or 下 lies in the base's own week even when
// it has passed, so 周一 seen from Wednesday 15 May is 13 May. 下周 covers seven days, but 2周后 is the
// single day fourteen days on, 29 May.
TEST(TimeParserTest, Weeks) {
  const Case cases[] = {
      {"本周", kPoint, "2024-05-13 00:00:00", "2024-05-19 23:59:59"},
      {"这周", kPoint, "2024-05-13 00:00:00", "2024-05-19 23:59:59"},
      {"本星期", kPoint, "2024-05-13 00:00:00", "2024-05-19 23:59:59"},
      {"这个星期", kPoint, "2024-05-13 00:00:00", "2024-05-19 23:59:59"},
      {"下周", kPoint, "2024-05-20 00:00:00", "2024-05-26 23:59:59"},
      {"下个星期", kPoint, "2024-05-20 00:00:00", "2024-05-26 23:59:59"},
      {"下星期", kPoint, "2024-05-20 00:00:00", "2024-05-26 23:59:59"},
      {"上周", kPoint, "2024-05-06 00:00:00", "2024-05-12 23:59:59"},
      {"上个星期", kPoint, "2024-05-06 00:00:00", "2024-05-12 23:59:59"},
      {"上星期", kPoint, "2024-05-06 00:00:00", "2024-05-12 23:59:59"},
      {"下周三", kPoint, "2024-05-22 00:00:00", "2024-05-22 23:59:59"},
      {"本周五", kPoint, "2024-05-17 00:00:00", "2024-05-17 23:59:59"},
      {"上周一", kPoint, "2024-05-06 00:00:00", "2024-05-06 23:59:59"},
      {"周五", kPoint, "2024-05-17 00:00:00", "2024-05-17 23:59:59"},
      {"星期五", kPoint, "2024-05-17 00:00:00", "2024-05-17 23:59:59"},
      {"礼拜五", kPoint, "2024-05-17 00:00:00", "2024-05-17 23:59:59"},
      {"周一", kPoint, "2024-05-13 00:00:00", "2024-05-13 23:59:59"},
      {"周日", kPoint, "2024-05-19 00:00:00", "2024-05-19 23:59:59"},
      {"星期天", kPoint, "2024-05-19 00:00:00", "2024-05-19 23:59:59"},
      {"周末", kPoint, "2024-05-18 00:00:00", "2024-05-19 23:59:59"},
      {"2周后", kPoint, "2024-05-29 00:00:00", "2024-05-29 23:59:59"},
      {"三个星期后", kPoint, "2024-06-05 00:00:00", "2024-06-05 23:59:59"},
      {"1周前", kPoint, "2024-05-08 00:00:00", "2024-05-08 23:59:59"},
  };
  ExpectCases(kWednesday, cases);
}

// tm_wday numbers Sunday as 0, so subtracting it without an adjustment would place the base,
// Sunday 19 May, in the week that starts on 20 May. The rows catch that: 周一 must be six days back,
// 13 May, and 下周一 the very next day.
TEST(TimeParserTest, WeeksFromSunday) {
  // A Sunday ends its week; it does not start the next one.
  const Case cases[] = {
      {"本周", kPoint, "2024-05-13 00:00:00", "2024-05-19 23:59:59"},
      {"下周一", kPoint, "2024-05-20 00:00:00", "2024-05-20 23:59:59"},
      {"周一", kPoint, "2024-05-13 00:00:00", "2024-05-13 23:59:59"},
  };
  ExpectCases(LocalTime(2024, 5, 19), cases);
}

// A named month such as 下个月 is the whole month, while a count such as 3个月后 is one day with the
// base's day number, 15 August here. A day after a month word (下个月5号) is looked up in that month.
// The year word also decides whether a date exists: 29 February is refused for 去年, which is 2023,
// although the base year is a leap year.
TEST(TimeParserTest, MonthsAndYears) {
  const Case cases[] = {
      {"本月", kPoint, "2024-05-01 00:00:00", "2024-05-31 23:59:59"},
      {"这个月", kPoint, "2024-05-01 00:00:00", "2024-05-31 23:59:59"},
      {"下个月", kPoint, "2024-06-01 00:00:00", "2024-06-30 23:59:59"},
      {"下月", kPoint, "2024-06-01 00:00:00", "2024-06-30 23:59:59"},
      {"上个月", kPoint, "2024-04-01 00:00:00", "2024-04-30 23:59:59"},
      {"上月", kPoint, "2024-04-01 00:00:00", "2024-04-30 23:59:59"},
      {"3个月后", kPoint, "2024-08-15 00:00:00", "2024-08-15 23:59:59"},
      {"三个月前", kPoint, "2024-02-15 00:00:00", "2024-02-15 23:59:59"},
      {"十二个月以后", kPoint, "2025-05-15 00:00:00", "2025-05-15 23:59:59"},
      {"下个月5号", kPoint, "2024-06-05 00:00:00", "2024-06-05 23:59:59"},
      {"本月31日", kPoint, "2024-05-31 00:00:00", "2024-05-31 23:59:59"},
      {"今年", kPoint, "2024-01-01 00:00:00", "2024-12-31 23:59:59"},
      {"本年", kPoint, "2024-01-01 00:00:00", "2024-12-31 23:59:59"},
      {"明年", kPoint, "2025-01-01 00:00:00", "2025-12-31 23:59:59"},
      {"来年", kPoint, "2025-01-01 00:00:00", "2025-12-31 23:59:59"},
      {"去年", kPoint, "2023-01-01 00:00:00", "2023-12-31 23:59:59"},
      {"前年", kPoint, "2022-01-01 00:00:00", "2022-12-31 23:59:59"},
      {"后年", kPoint, "2026-01-01 00:00:00", "2026-12-31 23:59:59"},
      {"明年3月", kPoint, "2025-03-01 00:00:00", "2025-03-31 23:59:59"},
      {"去年2月", kPoint, "2023-02-01 00:00:00", "2023-02-28 23:59:59"},
      {"今年6月1日", kPoint, "2024-06-01 00:00:00", "2024-06-01 23:59:59"},
      {"2年后", kPoint, "2026-05-15 00:00:00", "2026-05-15 23:59:59"},
      {"一年前", kPoint, "2023-05-15 00:00:00", "2023-05-15 23:59:59"},
      // Invalid in the named year.
      {"去年2月29日", nullptr},
  };
  ExpectCases(kWednesday, cases);
}

// Adding months or years keeps the day number and falls back to the last day of a shorter month.
// From 31 January 2024 one month on is 29 February; letting mktime normalise 31 February would
// give 2 March. 下个月 from the same base must be February for the same reason, not March.
TEST(TimeParserTest, MonthEndsAndLeapDays) {
  const Case from_january_31[] = {
      {"1个月后", kPoint, "2024-02-29 00:00:00", "2024-02-29 23:59:59"},
      {"一个月前", kPoint, "2023-12-31 00:00:00", "2023-12-31 23:59:59"},
      {"下个月", kPoint, "2024-02-01 00:00:00", "2024-02-29 23:59:59"},
      {"明天", kPoint, "2024-02-01 00:00:00", "2024-02-01 23:59:59"},
  };
  ExpectCases(LocalTime(2024, 1, 31), from_january_31);

  // The same base day in a common year: the fallback is now 28 February. 2月29日 borrows the year
  // 2023, has no such day there and gives no date, so a written date is refused where an offset
  // would be shortened.
  const Case from_non_leap_january_31[] = {
      {"1个月后", kPoint, "2023-02-28 00:00:00", "2023-02-28 23:59:59"},
      {"下个月", kPoint, "2023-02-01 00:00:00", "2023-02-28 23:59:59"},
      {"2月29日", nullptr},
  };
  ExpectCases(LocalTime(2023, 1, 31), from_non_leap_january_31);

  // From 29 February a year's offset lands on the 28th, in either direction, unless the target
  // year is itself a leap year, as 2028 is four years on.
  const Case from_leap_day[] = {
      {"1年后", kPoint, "2025-02-28 00:00:00", "2025-02-28 23:59:59"},
      {"一年前", kPoint, "2023-02-28 00:00:00", "2023-02-28 23:59:59"},
      {"4年后", kPoint, "2028-02-29 00:00:00", "2028-02-29 23:59:59"},
      {"明天", kPoint, "2024-03-01 00:00:00", "2024-03-01 23:59:59"},
      {"昨天", kPoint, "2024-02-28 00:00:00", "2024-02-28 23:59:59"},
  };
  ExpectCases(LocalTime(2024, 2, 29), from_leap_day);
}

// Offsets and weeks cross the turn of the year, while a written date without a year does not. From
// 18 December 2024, 20天后 is 7 January 2025, but 1月5日 stays in January 2024.
TEST(TimeParserTest, YearWrap) {
  const Case from_december[] = {
      {"下个月", kPoint, "2025-01-01 00:00:00", "2025-01-31 23:59:59"},
      {"下周", kPoint, "2024-12-23 00:00:00", "2024-12-29 23:59:59"},
      {"两周后", kPoint, "2025-01-01 00:00:00", "2025-01-01 23:59:59"},
      {"20天后", kPoint, "2025-01-07 00:00:00", "2025-01-07 23:59:59"},
      {"1月5日", kPoint, "2024-01-05 00:00:00", "2024-01-05 23:59:59"},
  };
  ExpectCases(LocalTime(2024, 12, 18), from_december);

  // 1 January 2025 is a Wednesday, so 本周 starts on Monday 30 December 2024 and ends in the new
  // year, and 上个月 has to step back to December of the year before.
  const Case from_new_year[] = {
      {"上周", kPoint, "2024-12-23 00:00:00", "2024-12-29 23:59:59"},
      {"本周", kPoint, "2024-12-30 00:00:00", "2025-01-05 23:59:59"},
      {"上个月", kPoint, "2024-12-01 00:00:00", "2024-12-31 23:59:59"},
      {"昨天", kPoint, "2024-12-31 00:00:00", "2024-12-31 23:59:59"},
      {"去年", kPoint, "2024-01-01 00:00:00", "2024-12-31 23:59:59"},
      {"10天前", kPoint, "2024-12-22 00:00:00", "2024-12-22 23:59:59"},
  };
  ExpectCases(LocalTime(2025, 1, 1), from_new_year);
}

// A span runs from the first second of its start to the last second of its end. The end borrows
// from the start what it leaves out: the month in 5月1日至10日, the year in 2024年1月1日至3月1日 and the day
// in 9:00至17:30. The hyphen both separates the parts of a date and joins two dates, so
// 2024-05-06-2024-05-08 is a span, while 2024-05-06-08 gives just its first date.
TEST(TimeParserTest, Spans) {
  const Case cases[] = {
      {"从2024年5月6日到2024年5月10日", kSpan, "2024-05-06 00:00:00",
       "2024-05-10 23:59:59"},
      {"2024年1月1日至3月1日", kSpan, "2024-01-01 00:00:00", "2024-03-01 23:59:59"},
      {"5月1日至10日", kSpan, "2024-05-01 00:00:00", "2024-05-10 23:59:59"},
      {"2024年5月6日～8日", kSpan, "2024-05-06 00:00:00", "2024-05-08 23:59:59"},
      {"2024-05-06~2024-05-08", kSpan, "2024-05-06 00:00:00",
       "2024-05-08 23:59:59"},
      {"2024-05-06-2024-05-08", kSpan, "2024-05-06 00:00:00",
       "2024-05-08 23:59:59"},
      {"2024-05-06 - 2024-06-08", kSpan, "2024-05-06 00:00:00",
       "2024-06-08 23:59:59"},
      {"2024年5月6日—5月8日", kSpan, "2024-05-06 00:00:00", "2024-05-08 23:59:59"},
      {"2024年5月6日——2025年1月8日", kSpan, "2024-05-06 00:00:00",
       "2025-01-08 23:59:59"},
      {"2024年1月至3月", kSpan, "2024-01-01 00:00:00", "2024-03-31 23:59:59"},
      {"2023年至2025年", kSpan, "2023-01-01 00:00:00", "2025-12-31 23:59:59"},
      {"2024年5月6日9:00至17:30", kSpan, "2024-05-06 09:00:00",
       "2024-05-06 17:30:59"},
      {"今天到下周五", kSpan, "2024-05-15 00:00:00", "2024-05-24 23:59:59"},
      {"周一至周五", kSpan, "2024-05-13 00:00:00", "2024-05-17 23:59:59"},
      {"明天上午9点到下午5点", kSpan, "2024-05-16 09:00:00",
       "2024-05-16 17:59:59"},
      // An end without a period of the day keeps the start's afternoon.
      {"2024年5月6日下午3点至5点", kSpan, "2024-05-06 15:00:00",
       "2024-05-06 17:59:59"},
      {"2024年5月6日上午9点至11点", kSpan, "2024-05-06 09:00:00",
       "2024-05-06 11:59:59"},
      {"自2024年5月6日起至2024年12月31日止", kSpan, "2024-05-06 00:00:00",
       "2024-12-31 23:59:59"},
      // The end takes the start's year, so it lies before the start.
      {"2024年12月30日至1月2日", kSpan, "2024-12-30 00:00:00",
       "2024-01-02 23:59:59"},
      // 至今: the span ends today.
      {"2024年5月6日至今", kSpan, "2024-05-06 00:00:00", "2024-05-15 23:59:59"},
      // Without a second point only the first remains.
      {"2024年5月6日到期", kPoint, "2024-05-06 00:00:00", "2024-05-06 23:59:59"},
      {"2024-05-06-08", kPoint, "2024-05-06 00:00:00", "2024-05-06 23:59:59"},
      // A lone day needs a month before it.
      {"2024年5月至10日", kPoint, "2024-05-01 00:00:00", "2024-05-31 23:59:59"},
  };
  ExpectCases(kWednesday, cases);
}

// A count with nothing to anchor it has a type but no interval, so both strings are empty; 三天 is a
// duration where 三天后 is a day. The first expression of the text decides the result: with 工期90天
// before the date the answer is the duration, and with the two swapped it is the date.
TEST(TimeParserTest, Durations) {
  const Case cases[] = {
      {"三天", kDelta, "", ""},
      {"3个月", kDelta, "", ""},
      {"两年", kDelta, "", ""},
      {"5个工作日", kDelta, "", ""},
      {"30日内", kDelta, "", ""},
      {"两周", kDelta, "", ""},
      {"2个小时", kDelta, "", ""},
      // A fractional count is no whole number of days to add.
      {"1.5天后", kDelta, "", ""},
      {"0.5个月", kDelta, "", ""},
      {"投标有效期：90日历天", kDelta, "", ""},
      {"工期90天，开工日期2024年6月1日", kDelta, "", ""},
      {"2024年6月1日开工，工期90天", kPoint, "2024-06-01 00:00:00",
       "2024-06-01 23:59:59"},
  };
  ExpectCases(kWednesday, cases);
}

// Whole sentences, in which other numbers stand near the time. 100.5 in an amount and the 3 of 第3页
// must be passed over. A bracketed weekday between a date and its clock time must not cut them
// apart: 14:30 still belongs to 2024年5月6日. 自 and 起 without an end give the one day, not an open
// span.
TEST(TimeParserTest, EmbeddedInTenderText) {
  const Case cases[] = {
      {"投标截止时间为2024年5月6日上午9:30，逾期不予受理", kPoint,
       "2024-05-06 09:30:00", "2024-05-06 09:30:59"},
      {"开标时间：2024年5月6日（星期一）14:30，地点另行通知", kPoint,
       "2024-05-06 14:30:00", "2024-05-06 14:30:59"},
      {"请于明天下午3点前提交响应文件", kPoint, "2024-05-16 15:00:00",
       "2024-05-16 15:59:59"},
      {"报名时间：2024年5月6日至2024年5月10日（法定节假日除外）", kSpan,
       "2024-05-06 00:00:00", "2024-05-10 23:59:59"},
      {"合同签订后30日内交货，质保期两年", kDelta, "", ""},
      {"预算金额100.5万元，服务期自2024年7月1日起", kPoint,
       "2024-07-01 00:00:00", "2024-07-01 23:59:59"},
      {"第3页所列日期为2024/5/6", kPoint, "2024-05-06 00:00:00",
       "2024-05-06 23:59:59"},
  };
  ExpectCases(kWednesday, cases);
}

TEST(TimeParserTest, TextWithoutTime) {
  const Case cases[] = {
      {"", nullptr},
      {"本项目采用公开招标方式", nullptr},
      {"投标报价为100.5元", nullptr},
      {"增长12.5%", nullptr},
      {"联系电话13812345678", nullptr},
      {"详见第3页", nullptr},
      {"第3天", nullptr},
      {"软件版本1.2.3.4", nullptr},
      {"项目编号1234-5-6", nullptr},
      {"报价2024元", nullptr},
      {"三点五", nullptr},
      {"3点5", nullptr},
      {"差一点", nullptr},
      {"0.5点", nullptr},
      {"雨水管网改造", nullptr},
      {"大雪纷飞", nullptr},
      {"十五一", nullptr},
      {"八一路12号", nullptr},
      {"一年级学生", nullptr},
      {"提前天数不少于", nullptr},
      {"以上周期均为参考", nullptr},
      {"以下月份不计", nullptr},
  };
  ExpectCases(kWednesday, cases);
}

// Monday 2026-12-21, the last full week of a year.
const double kMonday = LocalTime(2026, 12, 21);

// 至今 ends the span today, but the same two characters also begin 至今年3月, where the longer reading
// has to win and the end is March 2026. 未来三天 starts with the base day and ends three days later,
// so from 21 December it reaches the end of the 24th and touches four calendar days.
TEST(TimeParserTest, SpansEndWhereTheTextSays) {
  const Case cases[] = {
      {"2021年1月1日至今", kSpan, "2021-01-01 00:00:00", "2026-12-21 23:59:59"},
      {"自2021年1月起到现在", kSpan, "2021-01-01 00:00:00", "2026-12-21 23:59:59"},
      {"2024年5月6日至今年3月", kSpan, "2024-05-06 00:00:00", "2026-03-31 23:59:59"},
      {"未来三天", kSpan, "2026-12-21 00:00:00", "2026-12-24 23:59:59"},
      {"未来2周", kSpan, "2026-12-21 00:00:00", "2027-01-04 23:59:59"},
      {"未来一个月", kSpan, "2026-12-21 00:00:00", "2027-01-21 23:59:59"},
  };
  ExpectCases(kMonday, cases);
}

// Quarter n starts with month 3n - 2, so the third starts in July. The last third of a month runs
// from the 21st to the month's real end, 29 February in 2024. A quarter that does not exist is
// dropped and the year remains: Q12 must not be cut down to Q1. From December 2026, 下个月上旬 falls in
// January 2027.
TEST(TimeParserTest, QuartersHalvesAndTenDays) {
  const Case cases[] = {
      {"2024年第一季度", kPoint, "2024-01-01 00:00:00", "2024-03-31 23:59:59"},
      {"2024年第二季度", kPoint, "2024-04-01 00:00:00", "2024-06-30 23:59:59"},
      {"2024年第三季度", kPoint, "2024-07-01 00:00:00", "2024-09-30 23:59:59"},
      {"2024年第四季度", kPoint, "2024-10-01 00:00:00", "2024-12-31 23:59:59"},
      {"2024年一季度", kPoint, "2024-01-01 00:00:00", "2024-03-31 23:59:59"},
      {"2024年度第四季度", kPoint, "2024-10-01 00:00:00", "2024-12-31 23:59:59"},
      {"2024年第1季度", kPoint, "2024-01-01 00:00:00", "2024-03-31 23:59:59"},
      {"2024年Q1", kPoint, "2024-01-01 00:00:00", "2024-03-31 23:59:59"},
      {"2024年q3", kPoint, "2024-07-01 00:00:00", "2024-09-30 23:59:59"},
      {"2024Q2", kPoint, "2024-04-01 00:00:00", "2024-06-30 23:59:59"},
      {"2024年上半年", kPoint, "2024-01-01 00:00:00", "2024-06-30 23:59:59"},
      {"2024年下半年", kPoint, "2024-07-01 00:00:00", "2024-12-31 23:59:59"},
      {"今年第二季度", kPoint, "2026-04-01 00:00:00", "2026-06-30 23:59:59"},
      {"明年上半年", kPoint, "2027-01-01 00:00:00", "2027-06-30 23:59:59"},
      {"第三季度", kPoint, "2026-07-01 00:00:00", "2026-09-30 23:59:59"},
      {"下半年", kPoint, "2026-07-01 00:00:00", "2026-12-31 23:59:59"},
      {"2024年5月上旬", kPoint, "2024-05-01 00:00:00", "2024-05-10 23:59:59"},
      {"2024年5月中旬", kPoint, "2024-05-11 00:00:00", "2024-05-20 23:59:59"},
      {"2024年5月下旬", kPoint, "2024-05-21 00:00:00", "2024-05-31 23:59:59"},
      {"2024年2月下旬", kPoint, "2024-02-21 00:00:00", "2024-02-29 23:59:59"},
      {"下个月上旬", kPoint, "2027-01-01 00:00:00", "2027-01-10 23:59:59"},
      {"2024年第一季度至第三季度", kSpan, "2024-01-01 00:00:00", "2024-09-30 23:59:59"},
      {"2024年5月上旬至6月中旬", kSpan, "2024-05-01 00:00:00", "2024-06-20 23:59:59"},
      {"2024年第五季度", kPoint, "2024-01-01 00:00:00", "2024-12-31 23:59:59"},
      {"2024年Q12", kPoint, "2024-01-01 00:00:00", "2024-12-31 23:59:59"},
  };
  ExpectCases(kMonday, cases);
}

// Each repeated 下 or 上 moves one more unit. The base week starts on 21 December 2026, so 下下周
// starts on 4 January 2027 and 上上周 on 7 December, whose Friday is the 11th.
TEST(TimeParserTest, WeeksTwoAway) {
  const Case cases[] = {
      {"下下周一", kPoint, "2027-01-04 00:00:00", "2027-01-04 23:59:59"},
      {"下下周", kPoint, "2027-01-04 00:00:00", "2027-01-10 23:59:59"},
      {"上上周五", kPoint, "2026-12-11 00:00:00", "2026-12-11 23:59:59"},
      {"下下个月", kPoint, "2027-02-01 00:00:00", "2027-02-28 23:59:59"},
  };
  ExpectCases(kMonday, cases);
}

// With a month after it, a two-digit number before 年 is a year; alone, as in 24年, it is a count of
// years. The rows for 36 and 37 hold the border between the centuries: 2036 on one side, 1937 on
// the other. A lone 20日 is a day of the base month, but 内 or 历天 after the number makes it a
// duration.
TEST(TimeParserTest, ShortYearsAndLoneDays) {
  const Case cases[] = {
      {"24年5月1日", kPoint, "2024-05-01 00:00:00", "2024-05-01 23:59:59"},
      {"24年5月", kPoint, "2024-05-01 00:00:00", "2024-05-31 23:59:59"},
      {"98年3月", kPoint, "1998-03-01 00:00:00", "1998-03-31 23:59:59"},
      {"36年1月1日", kPoint, "2036-01-01 00:00:00", "2036-01-01 23:59:59"},
      {"37年1月1日", kPoint, "1937-01-01 00:00:00", "1937-01-01 23:59:59"},
      {"20日", kPoint, "2026-12-20 00:00:00", "2026-12-20 23:59:59"},
      {"三十一日", kPoint, "2026-12-31 00:00:00", "2026-12-31 23:59:59"},
      {"于20日前提交", kPoint, "2026-12-01 00:00:00", "2026-12-01 23:59:59"},
      {"20日至25日", kSpan, "2026-12-20 00:00:00", "2026-12-25 23:59:59"},
      {"32日", nullptr},
      {"24年", kDelta, "", ""},
      {"24年13月1日", nullptr},
      {"30日内", kDelta, "", ""},
      {"90日历天", kDelta, "", ""},
  };
  ExpectCases(kMonday, cases);
  // February has no 31st, and a lone day is then refused. It is neither shortened to the 28th nor
  // looked for in another month.
  const Case from_february[] = {
      {"三十一日", nullptr},
  };
  ExpectCases(LocalTime(2026, 2, 10), from_february);
}

TEST(TimeParserTest, TimeBaseIsReadInLocalTime) {
  // 2024-05-14 16:00:00 UTC is already 2024-05-15 in Shanghai.
  const Case cases[] = {
      {"今天", kPoint, "2024-05-15 00:00:00", "2024-05-15 23:59:59"},
  };
  // Shanghai is eight hours ahead of UTC, so this base lies half a second after local midnight. A
  // parser that used UTC, or rounded the fraction to an earlier second, would answer 14 May.
  ExpectCases(1715702400.5, cases);
}


// Sunday 2026-12-27: festivals and solar terms without a year are the
// coming ones.
const double kSunday = LocalTime(2026, 12, 27);

// A festival without a year is the next one counted from the base, so on 27 December 2026 国庆 means
// October 2027, while 今年国庆节 names the one already past. Some dates have to be computed: the second
// Sunday of May 2021 is the 9th, and the fourth Thursday of November 2019 is the 28th. A bare 前
// does not move the day, but 前30天 does, from 1 October to 1 September.
TEST(TimeParserTest, FixedFestivals) {
  const Case cases[] = {
      {"国庆节前完成", kPoint, "2027-10-01 00:00:00", "2027-10-01 23:59:59"},
      {"国庆", kPoint, "2027-10-01 00:00:00", "2027-10-01 23:59:59"},
      {"2027年元旦", kPoint, "2027-01-01 00:00:00", "2027-01-01 23:59:59"},
      {"元旦", kPoint, "2027-01-01 00:00:00", "2027-01-01 23:59:59"},
      {"圣诞节", kPoint, "2027-12-25 00:00:00", "2027-12-25 23:59:59"},
      {"今年国庆节", kPoint, "2026-10-01 00:00:00", "2026-10-01 23:59:59"},
      {"2024年劳动节", kPoint, "2024-05-01 00:00:00", "2024-05-01 23:59:59"},
      {"五一前交货", kPoint, "2027-05-01 00:00:00", "2027-05-01 23:59:59"},
      {"五一劳动节", kPoint, "2027-05-01 00:00:00", "2027-05-01 23:59:59"},
      {"儿童节", kPoint, "2027-06-01 00:00:00", "2027-06-01 23:59:59"},
      {"教师节", kPoint, "2027-09-10 00:00:00", "2027-09-10 23:59:59"},
      {"双十一", kPoint, "2027-11-11 00:00:00", "2027-11-11 23:59:59"},
      {"2021年母亲节", kPoint, "2021-05-09 00:00:00", "2021-05-09 23:59:59"},
      {"2024年父亲节", kPoint, "2024-06-16 00:00:00", "2024-06-16 23:59:59"},
      {"2019年感恩节", kPoint, "2019-11-28 00:00:00", "2019-11-28 23:59:59"},
      {"除夕晚上8点", kPoint, "2027-02-05 20:00:00", "2027-02-05 20:59:59"},
      // A festival moved by an offset after it.
      {"国庆节前30天", kPoint, "2027-09-01 00:00:00", "2027-09-01 23:59:59"},
      {"愚人节前一天", kPoint, "2027-03-31 00:00:00", "2027-03-31 23:59:59"},
      {"2024年5月6日后两周", kPoint, "2024-05-20 00:00:00", "2024-05-20 23:59:59"},
  };
  ExpectCases(kSunday, cases);
  // Today's festival is the coming one.
  const Case on_christmas[] = {
      {"圣诞节", kPoint, "2026-12-25 00:00:00", "2026-12-25 23:59:59"},
  };
  // The base is 10:30 on the festival itself. Comparing that moment with the festival's midnight,
  // instead of day with day, would skip ahead to 2027.
  ExpectCases(LocalTime(2026, 12, 25), on_christmas);
}

// A year before a lunar festival names the lunar year. 除夕 is its last day and so falls in the next
// calendar year: 2023年除夕 is 9 February 2024, the day before 2024年春节.
TEST(TimeParserTest, LunarFestivals) {
  const Case cases[] = {
      {"春节后", kPoint, "2027-02-06 00:00:00", "2027-02-06 23:59:59"},
      {"中秋节", kPoint, "2027-09-15 00:00:00", "2027-09-15 23:59:59"},
      {"端午节", kPoint, "2027-06-09 00:00:00", "2027-06-09 23:59:59"},
      {"元宵节", kPoint, "2027-02-20 00:00:00", "2027-02-20 23:59:59"},
      {"七夕", kPoint, "2027-08-08 00:00:00", "2027-08-08 23:59:59"},
      // The coming 除夕 closes lunar year 2026.
      {"除夕", kPoint, "2027-02-05 00:00:00", "2027-02-05 23:59:59"},
      {"2026年重阳节", kPoint, "2026-10-18 00:00:00", "2026-10-18 23:59:59"},
      {"2024年春节", kPoint, "2024-02-10 00:00:00", "2024-02-10 23:59:59"},
      {"2023年除夕", kPoint, "2024-02-09 00:00:00", "2024-02-09 23:59:59"},
      {"2021年中秋", kPoint, "2021-09-21 00:00:00", "2021-09-21 23:59:59"},
      // Lunar 2033 has a leap eleventh month before its 除夕.
      {"2033年除夕", kPoint, "2034-02-18 00:00:00", "2034-02-18 23:59:59"},
      {"1900年春节", kPoint, "1900-01-31 00:00:00", "1900-01-31 23:59:59"},
      {"2099年除夕", kPoint, "2100-02-08 00:00:00", "2100-02-08 23:59:59"},
  };
  ExpectCases(kSunday, cases);
  // On 10 January 2027 the calendar year is new but lunar 2026 has not ended. The coming 除夕 still
  // belongs to 2026, so a search that began with the base's calendar year would miss it and answer
  // early in 2028.
  const Case in_january[] = {
      {"除夕", kPoint, "2027-02-05 00:00:00", "2027-02-05 23:59:59"},
      {"春节", kPoint, "2027-02-06 00:00:00", "2027-02-06 23:59:59"},
  };
  ExpectCases(LocalTime(2027, 1, 10), in_january);
  // At the ends of the lunar table.
  const Case in_1900[] = {
      {"春节", kPoint, "1900-01-31 00:00:00", "1900-01-31 23:59:59"},
  };
  ExpectCases(LocalTime(1900, 1, 5), in_1900);
  // By 1 March 2101 that year's 春节 is over, and the next one would fall in 2102. The expected
  // answer is no date, not the one just past.
  const Case late_in_2101[] = {
      {"春节", nullptr},
  };
  ExpectCases(LocalTime(2101, 3, 1), late_in_2101);
}

// The day of a solar term shifts between years: 冬至 is 21 December in 2024 and 22 December in 2027,
// so a fixed month and day would not do. Without a year the coming one is taken. With a year
// before it 雨水 is a date, whereas TextWithoutTime expects none in 雨水管网改造.
TEST(TimeParserTest, SolarTerms) {
  const Case cases[] = {
      {"清明", kPoint, "2027-04-05 00:00:00", "2027-04-05 23:59:59"},
      {"清明节前", kPoint, "2027-04-05 00:00:00", "2027-04-05 23:59:59"},
      {"冬至", kPoint, "2027-12-22 00:00:00", "2027-12-22 23:59:59"},
      {"2024年冬至", kPoint, "2024-12-21 00:00:00", "2024-12-21 23:59:59"},
      {"2027年雨水", kPoint, "2027-02-19 00:00:00", "2027-02-19 23:59:59"},
      // 小寒 and 大寒 close the terms' year that 立春 opens.
      {"2024年小寒", kPoint, "2025-01-05 00:00:00", "2025-01-05 23:59:59"},
      {"2100年冬至", kPoint, "2100-12-22 00:00:00", "2100-12-22 23:59:59"},
  };
  ExpectCases(kSunday, cases);
}

// A season runs from the solar term that opens it to the day before the next season's, so its
// limits shift by year: spring starts on 3 February in 2021 and on 4 February in 2026. The year
// named is the one in which the season starts. In 冬奥会 the character 冬 is part of a longer word, so
// only the year before it counts.
TEST(TimeParserTest, Seasons) {
  const Case cases[] = {
      {"今年春季", kSpan, "2026-02-04 00:00:00", "2026-05-04 23:59:59"},
      {"2027年夏季", kSpan, "2027-05-06 00:00:00", "2027-08-07 23:59:59"},
      {"2021年春", kSpan, "2021-02-03 00:00:00", "2021-05-04 23:59:59"},
      {"大前年夏季", kSpan, "2023-05-06 00:00:00", "2023-08-07 23:59:59"},
      // Winter runs into the next year.
      {"冬季", kSpan, "2026-11-07 00:00:00", "2027-02-03 23:59:59"},
      {"2021年冬天", kSpan, "2021-11-07 00:00:00", "2022-02-03 23:59:59"},
      {"2022年冬奥会", kPoint, "2022-01-01 00:00:00", "2022-12-31 23:59:59"},
  };
  ExpectCases(kSunday, cases);
}

// The rows fix what the vague edges mean. The start or end of a year is two months, the start of a
// month its first five days, the end of a month the 25th to its last day, and the end of a quarter
// its third month. The end follows the calendar, so 2024年初 reaches 29 February and 2023年2月底 stops
// at the 28th.
TEST(TimeParserTest, EdgesOfYearsMonthsAndQuarters) {
  const Case cases[] = {
      {"月底", kSpan, "2026-12-25 00:00:00", "2026-12-31 23:59:59"},
      {"月初", kSpan, "2026-12-01 00:00:00", "2026-12-05 23:59:59"},
      {"年底", kSpan, "2026-11-01 00:00:00", "2026-12-31 23:59:59"},
      {"年初", kSpan, "2026-01-01 00:00:00", "2026-02-28 23:59:59"},
      {"明年初", kSpan, "2027-01-01 00:00:00", "2027-02-28 23:59:59"},
      {"今年年底", kSpan, "2026-11-01 00:00:00", "2026-12-31 23:59:59"},
      {"2024年初", kSpan, "2024-01-01 00:00:00", "2024-02-29 23:59:59"},
      {"2024年2月底", kSpan, "2024-02-25 00:00:00", "2024-02-29 23:59:59"},
      {"2023年2月底", kSpan, "2023-02-25 00:00:00", "2023-02-28 23:59:59"},
      {"10月底", kSpan, "2026-10-25 00:00:00", "2026-10-31 23:59:59"},
      {"十二月月底", kSpan, "2026-12-25 00:00:00", "2026-12-31 23:59:59"},
      {"九月下旬", kPoint, "2026-09-21 00:00:00", "2026-09-30 23:59:59"},
      {"下个月初", kSpan, "2027-01-01 00:00:00", "2027-01-05 23:59:59"},
      {"本季度", kSpan, "2026-10-01 00:00:00", "2026-12-31 23:59:59"},
      {"上季度", kSpan, "2026-07-01 00:00:00", "2026-09-30 23:59:59"},
      {"下个季度", kSpan, "2027-01-01 00:00:00", "2027-03-31 23:59:59"},
      {"下季度末", kSpan, "2027-03-01 00:00:00", "2027-03-31 23:59:59"},
      {"2013年一季度末", kSpan, "2013-03-01 00:00:00", "2013-03-31 23:59:59"},
  };
  ExpectCases(kSunday, cases);
  // From February the previous quarter is the last one of the year before, so stepping back a
  // quarter has to carry into the year as well.
  const Case in_leap_february[] = {
      {"月底", kSpan, "2024-02-25 00:00:00", "2024-02-29 23:59:59"},
      {"上个季度", kSpan, "2023-10-01 00:00:00", "2023-12-31 23:59:59"},
  };
  ExpectCases(LocalTime(2024, 2, 10), in_leap_february);
}

// The start is the base day moved back by the count and the end is the last second of today: 最近三天
// from the 27th begins on the 24th. With 以来 a named year or month starts at its first day, so 今年以来
// begins on 1 January, while a count such as 三个月以来 goes back from today. In 将近三天 the 近 is part of
// another word, which leaves a plain duration.
TEST(TimeParserTest, PeriodsEndingNow) {
  const Case cases[] = {
      {"最近三天", kSpan, "2026-12-24 00:00:00", "2026-12-27 23:59:59"},
      {"过去一周", kSpan, "2026-12-20 00:00:00", "2026-12-27 23:59:59"},
      {"过去的2周里", kSpan, "2026-12-13 00:00:00", "2026-12-27 23:59:59"},
      {"近三年", kSpan, "2023-12-27 00:00:00", "2026-12-27 23:59:59"},
      {"近三月", kSpan, "2026-09-27 00:00:00", "2026-12-27 23:59:59"},
      {"近30天内", kSpan, "2026-11-27 00:00:00", "2026-12-27 23:59:59"},
      {"三个月以来", kSpan, "2026-09-27 00:00:00", "2026-12-27 23:59:59"},
      {"今年以来", kSpan, "2026-01-01 00:00:00", "2026-12-27 23:59:59"},
      {"2025年以来", kSpan, "2025-01-01 00:00:00", "2026-12-27 23:59:59"},
      {"自去年5月以来", kSpan, "2025-05-01 00:00:00", "2026-12-27 23:59:59"},
      {"将近三天", kDelta},
  };
  ExpectCases(kSunday, cases);
  // Counting back follows the same fallback as the other offsets: a year before 29 February 2024
  // is 28 February 2023. Counts of days need none.
  const Case from_leap_day[] = {
      {"近一年", kSpan, "2023-02-28 00:00:00", "2024-02-29 23:59:59"},
      {"最近三天", kSpan, "2024-02-26 00:00:00", "2024-02-29 23:59:59"},
  };
  ExpectCases(LocalTime(2024, 2, 29), from_leap_day);
  // A month before 31 March would be 31 February; the start falls back to the 29th, the last day
  // of that month in 2024.
  const Case from_march_31[] = {
      {"近一个月", kSpan, "2024-02-29 00:00:00", "2024-03-31 23:59:59"},
  };
  ExpectCases(LocalTime(2024, 3, 31), from_march_31);
}

constexpr const char* kPeriod = "time_period";

// A repeated time gives the occurrence in the current unit, even if it has passed. Seen from
// Sunday 27 December, 每周一 is Monday the 21st, and 每年春节 is February 2026, whereas 春节 alone looks
// ahead to 2027. A repeat that fixes no day, such as 每周 or 每隔3天, has a type but empty strings.
TEST(TimeParserTest, RepeatedTimes) {
  const Case cases[] = {
      // The occurrence in the current week, day, month or year.
      {"每周一", kPeriod, "2026-12-21 00:00:00", "2026-12-21 23:59:59"},
      {"每个星期五上午9点", kPeriod, "2026-12-25 09:00:00", "2026-12-25 09:59:59"},
      {"每天晚上8点", kPeriod, "2026-12-27 20:00:00", "2026-12-27 20:59:59"},
      {"每个工作日的下午三点", kPeriod, "2026-12-27 15:00:00", "2026-12-27 15:59:59"},
      {"每月5号", kPeriod, "2026-12-05 00:00:00", "2026-12-05 23:59:59"},
      {"每年春节", kPeriod, "2026-02-17 00:00:00", "2026-02-17 23:59:59"},
      {"每年9月", kPeriod, "2026-09-01 00:00:00", "2026-09-30 23:59:59"},
      {"每年9月底", kPeriod, "2026-09-25 00:00:00", "2026-09-30 23:59:59"},
      {"每年12月下旬", kPeriod, "2026-12-21 00:00:00", "2026-12-31 23:59:59"},
      // Repeats with no date of their own.
      {"每隔3天", kPeriod},
      {"每3个月", kPeriod},
      {"每周", kPeriod},
      {"每年", kPeriod},
  };
  ExpectCases(kSunday, cases);
}

// A bare hour is accepted when it stands alone or something marks it as a time, such as minutes,
// 钟, a part of the day or 前 after it. Chinese hours have to be read whole: 二十一点 is 21:00, not 一点,
// and 二十五点 gives nothing instead of 五点. The ratio 1:50 and the counted points of 三点 stay out.
TEST(TimeParserTest, ClockTimesToday) {
  const Case cases[] = {
      {"3点", kPoint, "2026-12-27 03:00:00", "2026-12-27 03:59:59"},
      {"15点30分开标", kPoint, "2026-12-27 15:30:00", "2026-12-27 15:30:59"},
      {"十一点半", kPoint, "2026-12-27 11:30:00", "2026-12-27 11:30:59"},
      {"9点钟", kPoint, "2026-12-27 09:00:00", "2026-12-27 09:59:59"},
      {"下午3点", kPoint, "2026-12-27 15:00:00", "2026-12-27 15:59:59"},
      {"晚上8点半", kPoint, "2026-12-27 20:30:00", "2026-12-27 20:30:59"},
      {"9点至11点", kSpan, "2026-12-27 09:00:00", "2026-12-27 11:59:59"},
      {"二十一点", kPoint, "2026-12-27 21:00:00", "2026-12-27 21:59:59"},
      {"晚上二十三点", kPoint, "2026-12-27 23:00:00", "2026-12-27 23:59:59"},
      {"二十一点三十分", kPoint, "2026-12-27 21:30:00", "2026-12-27 21:30:59"},
      {"请于3点前提交", kPoint, "2026-12-27 03:00:00", "2026-12-27 03:59:59"},
      {"每天3点", kPeriod, "2026-12-27 03:00:00", "2026-12-27 03:59:59"},
      // A bare colon time is as often a ratio, a bare hour among other
      // words a count of points.
      {"比例1:50", nullptr},
      {"3点建议", nullptr},
      {"需满足以下三点", nullptr},
      {"二十五点", nullptr},
  };
  ExpectCases(kSunday, cases);
}

// Large offsets are still exact: from 1 October 2027, 731 of the 1000 days lead to 1 October 2029,
// and the other 269 to 27 June 2030. An anchored offset that leaves the calendar gives no result,
// not the unmoved festival. When just the second end of a span cannot be resolved, the first date
// remains as a point.
TEST(TimeParserTest, OffsetsStayInsideTheCalendar) {
  const Case cases[] = {
      {"国庆节后1000天", kPoint, "2030-06-27 00:00:00", "2030-06-27 23:59:59"},
      {"1000天后", kPoint, "2029-09-22 00:00:00", "2029-09-22 23:59:59"},
      {"未来1000天", kSpan, "2026-12-27 00:00:00", "2029-09-22 23:59:59"},
      // Past the years 1 to 9999, or a year the lunar and solar-term tables
      // lack: no date.
      {"国庆节后999999999天", nullptr},
      {"国庆节前999999999周", nullptr},
      {"2150年中秋节", nullptr},
      {"2150年春季", nullptr},
      {"1899年冬至", nullptr},
      {"2024年5月6日至2150年中秋节", kPoint, "2024-05-06 00:00:00", "2024-05-06 23:59:59"},
  };
  ExpectCases(kSunday, cases);
  // From the year 100 a step of 999 years would go below year 1, so the count is kept as a
  // duration. Years below 1000 are written with leading zeros to keep the fixed width of the
  // result.
  const Case near_year_one[] = {
      {"999年前", kDelta},  // no day that far back: the duration alone
      {"三天前", kPoint, "0100-01-02 00:00:00", "0100-01-02 23:59:59"},
  };
  ExpectCases(LocalTime(100, 1, 5), near_year_one);
}

// Checks the order, the exact extent and the type of each expression in one sentence. Words that
// only relate to a time stay outside the extent: 期间 after the span and 前 after 本季度末 are not part
// of the listed texts.
TEST(TimeParserTest, NewFamiliesAreListedWithTheirTypes) {
  const std::u32string text =
      Utf32("2027年元旦至春节期间，每周一上午9点例会，近三年业绩，本季度末前交付");
  const std::vector<TimeExpression> found = find_time_expressions(text, kSunday);
  std::vector<std::pair<std::u32string, std::string>> got;
  for (const TimeExpression& e : found) {
    // The offsets are half-open and substr wants a length, hence the subtraction. They can index
    // the text directly because Utf32 gives one element per code point.
    got.emplace_back(text.substr(e.begin, e.end - e.begin), e.type);
  }
  const std::vector<std::pair<std::u32string, std::string>> expected = {
      {Utf32("2027年元旦至春节"), kSpan},
      {Utf32("每周一上午9点"), kPeriod},
      {Utf32("近三年"), kSpan},
      {Utf32("本季度末"), kSpan},
  };
  EXPECT_EQ(got, expected);
}

// The texts of every expression found in `text`.
std::vector<std::u32string> Listed(const std::u32string& text, double time_base) {
  std::vector<std::u32string> out;
  for (const TimeExpression& e : find_time_expressions(text, time_base)) {
    out.push_back(text.substr(e.begin, e.end - e.begin));
  }
  return out;
}

std::string Utf8(std::u32string_view text) { return u32_to_utf8(text); }

// Festival, solar-term and season words that are also parts of names.
const char* const kNameFestivals[] = {
    "国庆", "五一", "中秋", "八一", "元宵", "春节", "重阳", "清明", "立春", "冬至",
    "元旦", "端午", "七一", "六一", "夏至", "立秋", "七夕", "圣诞", "春季", "冬天",
};
// The empty first entry keeps the festival word directly in front of the place word, so both
// shapes of a name are tried, 国庆路 as well as 国庆东路. kNumbers starts with an empty entry for the
// same reason.
const char* const kDirections[] = {"", "东", "西", "南", "北", "中"};
const char* const kPlaceWords[] = {
    "路", "街", "大道", "大街", "大桥", "巷", "广场", "馆站", "站", "县", "村",
    "农场", "水库", "派出所", "敬老院", "大酒店", "有限公司", "建筑工程有限公司",
    "男篮", "家园", "社区", "小学", "医院", "花园", "商贸城", "物业管理处",
};
// 8号 could pass for the eighth of the month and 三号 for the third, so a house number must not
// become a date after the festival word itself has been refused.
const char* const kNumbers[] = {"", "8号", "128号", "三号", "2栋"};
// Not 周: 周五一 is as much Friday the first.
const char* const kSurnameSample[] = {"张", "李", "陈", "刘", "王", "赵", "黄", "吴", "郑", "欧阳"};
const char* const kAfterNames[] = {"", "。", "，", "先生", "女士", "（项目经理）", "同志"};
// Holds exactly one time expression, so in the tests that put a name after it a second entry in
// the list must come from that name.
const std::string kDeadline = "投标截止时间：2025年3月10日9时30分";

// A place or organisation named after a festival, with or without a
// direction word and a number, leaves the deadline before it the only time.
TEST(TimeParserTest, FestivalWordsInsideNamesAreNoTimes) {
  // The lists combine to 20 × 6 × 26 × 5 = 15600 names. The counter lets the check at the end show
  // that the loops really ran, which an emptied word list would otherwise hide.
  int checked = 0;
  for (const char* festival : kNameFestivals) {
    for (const char* direction : kDirections) {
      for (const char* place : kPlaceWords) {
        for (const char* number : kNumbers) {
          const std::string name = std::string(festival) + direction + place + number;
          SCOPED_TRACE(name);
          const std::u32string text = Utf32(kDeadline + "。开标地点：" + name);
          const std::vector<std::u32string> found = Listed(text, kSunday);
          // This ends the test at the first name that is misread, so one mistake does not flood
          // the output with thousands of failures. The trace above tells which name it was.
          ASSERT_EQ(found.size(), 1u) << Utf8(found.back());
          EXPECT_EQ(found[0], Utf32("2025年3月10日9时30分"));
          // The name is also parsed by itself. With the deadline in front, parse_time would return
          // the deadline and a misread name would not show in its result.
          EXPECT_FALSE(parse_time(Utf32(name), kSunday).has_value());
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 1000);
}

// A festival or solar term as a given name after a surname, also with
// spaces between them.
TEST(TimeParserTest, FestivalWordsAsGivenNamesAreNoTimes) {
  // Besides the ASCII space these are the ideographic space, the no-break space and a space with a
  // tab. The surname must still be seen through them.
  const char* const spaces[] = {"", " ", "\u3000", "\u00A0", " \t"};
  for (const char* surname : kSurnameSample) {
    for (const char* festival : kNameFestivals) {
      for (const char* after : kAfterNames) {
        for (const char* space : spaces) {
          const std::string name = std::string(surname) + space + festival + after;
          SCOPED_TRACE(name);
          const std::u32string text = Utf32(kDeadline + "；联系人：" + name);
          const std::vector<std::u32string> found = Listed(text, kSunday);
          ASSERT_EQ(found.size(), 1u) << Utf8(found.back());
          // In the text above, the label 联系人： stands before the name and could be what marks it.
          // Here the surname is the one thing before the festival word, so it has to be enough.
          EXPECT_FALSE(parse_time(Utf32(name), kSunday).has_value());
        }
      }
    }
  }
}

// The same words where they stand as times: before a time or relation word,
// punctuation or the end, after a year, written with 节.
TEST(TimeParserTest, FestivalWordsStandingAsTimesStillRead) {
  const char* const festivals[] = {
      "国庆", "五一", "中秋", "元宵", "春节", "重阳", "清明", "立春", "冬至", "元旦",
      "端午", "七夕", "圣诞", "除夕", "夏至", "国庆节", "中秋节", "元宵节", "劳动节",
      "教师节", "端午节",
  };
  // Some of these only relate to the festival, such as 前 or 期间; others move it, extend it to a
  // span or add a clock time. In each case the festival word has to be accepted as a time.
  const char* const followers[] = {
      "", "前", "后", "之前", "以后", "前后", "期间", "假期", "长假", "当天", "当日",
      "放假", "以来", "至元旦", "到", "，", "。", "、", "前30天", "后两周", "晚上8点",
      "上午9时", " 前", "（农历）",
  };
  for (const char* festival : festivals) {
    // The reading of the bare word must exist before the followers are tried; a festival missing
    // here would make each check below meaningless.
    const std::optional<TimeResult> alone = parse_time(Utf32(festival), kSunday);
    ASSERT_TRUE(alone.has_value()) << festival;
    for (const char* follower : followers) {
      const std::string text = std::string("拟于") + festival + follower + "，按期完成交付";
      SCOPED_TRACE(text);
      const std::vector<TimeExpression> found = find_time_expressions(Utf32(text), kSunday);
      ASSERT_FALSE(found.empty());
      // 拟于 is two code points long, so the expression must begin at offset 2, exactly at the
      // festival word. The 于 before it must not be taken for a surname.
      EXPECT_EQ(found[0].begin, 2u);
      const std::optional<TimeResult> read = parse_time(Utf32(std::string(festival) + follower), kSunday);
      ASSERT_TRUE(read.has_value());
      if (std::string_view(follower).find_first_of("0123456789两至到") == std::string_view::npos &&
          std::string_view(follower).find("时") == std::string_view::npos &&
          std::string_view(follower).find("点") == std::string_view::npos) {
        EXPECT_EQ(read->start, alone->start);
      }
    }
    // A year word before the festival settles that it is a time, even when a place word such as 家园
    // or 东路 follows, which would make a name of it without the year.
    for (const char* lead : {"2027年", "今年", "明年", "每年", "2030年"}) {
      for (const char* after : {"", "家园", "前", "东路"}) {
        const std::string text = std::string(lead) + festival + after;
        SCOPED_TRACE(text);
        const std::vector<TimeExpression> found = find_time_expressions(Utf32(text), kSunday);
        ASSERT_FALSE(found.empty());
        // The end is a lower bound because the expression may go on after the festival word. What
        // must not happen is that it stops after the year and leaves the festival out.
        EXPECT_GE(found[0].end, std::u32string_view(Utf32(std::string(lead) + festival)).size());
      }
    }
  }
  // Two rules for a missing year stand side by side: 春节 is the coming one, in 2027, but 春季 is the
  // spring of the base year, already over in December 2026. Of two festivals in a row, as in
  // 国庆中秋假期, the first gives the date. Title marks (《中秋》) and a following noun (冬季施工措施) make the
  // word part of a name or phrase.
  const Case cases[] = {
      {"春节前", kPoint, "2027-02-06 00:00:00", "2027-02-06 23:59:59"},
      {"国庆期间", kPoint, "2027-10-01 00:00:00", "2027-10-01 23:59:59"},
      {"元旦当天", kPoint, "2027-01-01 00:00:00", "2027-01-01 23:59:59"},
      {"2027年春节后", kPoint, "2027-02-06 00:00:00", "2027-02-06 23:59:59"},
      {"中秋节放假", kPoint, "2027-09-15 00:00:00", "2027-09-15 23:59:59"},
      {"国庆节前30天", kPoint, "2027-09-01 00:00:00", "2027-09-01 23:59:59"},
      {"每年春节", kPeriod, "2026-02-17 00:00:00", "2026-02-17 23:59:59"},
      {"今年春节", kPoint, "2026-02-17 00:00:00", "2026-02-17 23:59:59"},
      {"国庆中秋假期", kPoint, "2027-10-01 00:00:00", "2027-10-01 23:59:59"},
      {"春节前夕", kPoint, "2027-02-06 00:00:00", "2027-02-06 23:59:59"},
      {"立春后", kPoint, "2027-02-04 00:00:00", "2027-02-04 23:59:59"},
      {"春季", kSpan, "2026-02-04 00:00:00", "2026-05-04 23:59:59"},
      // Names: a place, a firm, a given name, a title.
      {"国庆大道", nullptr},
      {"八一南大街", nullptr},
      {"元宵食品有限公司", nullptr},
      {"春节家园", nullptr},
      {"重阳敬老院", nullptr},
      {"八一馆站", nullptr},
      {"李清明", nullptr},
      {"陈立春", nullptr},
      {"刘冬至", nullptr},
      {"张国庆", nullptr},
      {"《中秋》", nullptr},
      {"春天花园", nullptr},
      {"冬季施工措施", nullptr},
  };
  ExpectCases(kSunday, cases);
}

// A weekday after a date belongs to it, whatever the brackets (or none),
// the weekday word, what follows and whether it agrees with the date.
TEST(TimeParserTest, BracketedWeekdayBelongsToItsDate) {
  // The last date has no year, so the base used below is 5 January 2025, which supplies the right
  // one. 21 January 2025 is a Tuesday, which means notes such as （星期五） contradict the date on
  // purpose, and the date has to prevail.
  const char* const dates[] = {"2025年1月21日", "2025-01-21", "2025/1/21", "1月21日"};
  const char* const notes[] = {
      "（星期二）", "(星期二)", "（周二）", "(周二)", "（礼拜二）", "[星期二]", "［周二］",
      "【星期二】", " （星期二）", "（ 星期二 ）", "（星期五）", "(周日)", "（星期天）",
      "星期二", " 周二", "礼拜五",
  };
  const char* const tails[] = {"", "前", "后", "截止", "上午9:30", " 9:30", "17时"};
  const std::string lead = "投标截止时间：";
  for (const char* date : dates) {
    for (const char* note : notes) {
      for (const char* tail : tails) {
        const std::string text = lead + date + note + tail;
        SCOPED_TRACE(text);
        const std::u32string u = Utf32(text);
        const std::vector<TimeExpression> found = find_time_expressions(u, LocalTime(2025, 1, 5));
        // A weekday read as an expression of its own would make two entries here, and it would
        // also name a different day, one in the week of the base.
        ASSERT_EQ(found.size(), 1u);
        const std::u32string expected = Utf32(std::string(date) + note);
        const std::u32string got = u.substr(found[0].begin, found[0].end - found[0].begin);
        // A prefix is compared because a tail such as 上午9:30 belongs to the expression and
        // lengthens it, while 前 does not.
        EXPECT_TRUE(got.starts_with(expected)) << Utf8(got);
        const std::optional<TimeResult> read = parse_time(u, LocalTime(2025, 1, 5));
        ASSERT_TRUE(read.has_value());
        // The first ten characters are the date. The rest depends on the tail, which may set a
        // clock time.
        EXPECT_EQ(read->start.substr(0, 10), "2025-01-21");
        // Inside a span: the span's end day.
        const std::u32string span = Utf32(std::string(date) + note + "至2025年1月28日" + note + tail);
        // The same note stands after both ends of the span. It must neither break the span at its
        // start nor move its end away from 28 January.
        const std::optional<TimeResult> spanned = parse_time(span, LocalTime(2025, 1, 5));
        ASSERT_TRUE(spanned.has_value());
        EXPECT_EQ(spanned->type, kSpan);
        EXPECT_EQ(spanned->end.substr(0, 10), "2025-01-28");
      }
    }
  }
}

// Spaces between the numbers and units of a date or time read as if
// absent; between two expressions they still separate them.
TEST(TimeParserTest, SpacesInsideDatesAndTimes) {
  const char* const spaces[] = {" ", "  ", "\u3000", "\u00A0", "\u2009", "\u202F", "\u2002", "\t"};
  for (const char* sp : spaces) {
    const std::string s(sp);
    SCOPED_TRACE(s);
    // Puts the space around each unit, so that a number is cut off from its 年, 月 or 日 as well as
    // from the part before it. The third date form in the loop below has spaces only between the
    // parts.
    const std::string arabic = "2025" + s + "年" + s + "3" + s + "月" + s + "10" + s + "日";
    const std::string chinese = "二〇二五" + s + "年" + s + "三" + s + "月" + s + "十" + s + "日";
    for (const std::string& date : {arabic, chinese, "2025年" + s + "3月" + s + "10日"}) {
      // The empty string stands for a date without a clock time; the other three are different
      // spellings of 9:30, so one expected value serves them.
      for (const std::string& time : {std::string(), s + "9:30", s + "9" + s + "时" + s + "30" + s + "分",
                                      s + "九" + s + "点" + s + "三十" + s + "分"}) {
        const std::string text = "投标截止时间：" + date + time + "。";
        SCOPED_TRACE(text);
        const std::u32string u = Utf32(text);
        const std::optional<TimeResult> read = parse_time(u, kSunday);
        ASSERT_TRUE(read.has_value());
        // Sixteen characters reach down to the minute. Without a clock time the day starts at
        // midnight, so 00:00 is expected.
        EXPECT_EQ(read->start.substr(0, 16), time.empty() ? "2025-03-10 00:00" : "2025-03-10 09:30");
        const std::vector<std::u32string> found = Listed(u, kSunday);
        ASSERT_EQ(found.size(), 1u);
        // The listed text keeps its inner spaces and stops before the full stop, so the offsets
        // refer to the original text and not to a copy with the spaces removed.
        EXPECT_EQ(found[0], Utf32(date + time));
      }
    }
    // Two dates, and a count before a date, stay apart.
    EXPECT_EQ(Listed(Utf32("2024年5月6日" + s + "2024年6月1日"), kSunday).size(), 2u);
    EXPECT_EQ(Listed(Utf32("工期30天" + s + "2025年3月10日"), kSunday).size(), 2u);
    // A number after a space with no 分 is no minute.
    EXPECT_EQ(Listed(Utf32("2025年3月10日9时" + s + "5个标段"), kSunday)[0], Utf32("2025年3月10日9时"));
  }
}

// Minutes and seconds 0 to 59 in Chinese numerals narrow the day as digits
// do (十时四十五分, 二十三点五十九分五十九秒, 九时零五分).
TEST(TimeParserTest, ClockMinutesAndSecondsInChineseNumerals) {
  // Writes 0 to 59 as a Chinese numeral: one character below ten, then 十 with an optional digit on
  // either side.
  const auto numeral = [](int n) {
    static const char* const kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    if (n < 10) return std::string(kDigits[n]);
    // From 10 to 19 no digit stands before 十, and a zero in the last place is left out: 10 gives
    // 十, 12 gives 十二, 40 gives 四十 and 45 gives 四十五.
    return std::string(n < 20 ? "" : kDigits[n / 10]) + "十" + (n % 10 ? kDigits[n % 10] : "");
  };
  for (int n = 0; n < 60; ++n) {
    char minute[64], second[64];
    // A time given to the minute starts at second 00, so the expected text ends in :00 for each n.
    std::snprintf(minute, sizeof minute, "2028-10-12 10:%02d:00", n);
    std::snprintf(second, sizeof second, "2028-10-12 23:59:%02d", n);
    const std::string by_minute = "2028年10月12日十时" + numeral(n) + "分";
    const std::string by_second = "2028年10月12日二十三点五十九分" + numeral(n) + "秒";
    SCOPED_TRACE(by_minute);
    const std::optional<TimeResult> read_minute = parse_time(Utf32("开标时间：" + by_minute), kSunday);
    const std::optional<TimeResult> read_second = parse_time(Utf32(by_second + "前"), kSunday);
    ASSERT_TRUE(read_minute && read_second);
    EXPECT_EQ(read_minute->start, minute);
    EXPECT_EQ(read_second->start, second);
    // A time given to the second is a single moment, so its end equals its start, unlike a minute,
    // which would end at :59.
    EXPECT_EQ(read_second->end, second);
    // The whole numeral has to be covered. Reading 四十五分 only as far as 四十 would give a wrong
    // minute and a shorter text.
    EXPECT_EQ(Listed(Utf32("开标时间：" + by_minute), kSunday), std::vector<std::u32string>{Utf32(by_minute)});
  }
}

// Line breaks of every kind, alone or among spaces, read as spaces inside
// a date, a clock and between the two.
TEST(TimeParserTest, LineBreaksInsideDatesAndTimes) {
  // The \r\n pair is two code points, and the last two entries mix breaks with spaces, so a run of
  // several such characters has to be skipped as one gap, not just a single one.
  for (const char* brk : {"\n", "\r\n", "\r", "\u2028", "\u2029", "\u0085", " \n ", "\u3000\r\n"}) {
    const std::string b(brk);
    SCOPED_TRACE(b);
    const std::string date = "2025" + b + "年" + b + "5" + b + "月" + b + "7" + b + "日";
    for (const std::string& time : {std::string(), b + "9:30", b + "9" + b + "时" + b + "30" + b + "分",
                                    b + "上午" + b + "九" + b + "点" + b + "三十" + b + "分"}) {
      const std::u32string text = Utf32("投标截止时间：" + date + time + "。");
      const std::optional<TimeResult> read = parse_time(text, kSunday);
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->start.substr(0, 16), time.empty() ? "2025-05-07 00:00" : "2025-05-07 09:30");
      // As with spaces, the breaks inside stay part of the listed text, and the expression is not
      // split into a date and a separate clock time.
      EXPECT_EQ(Listed(text, kSunday), std::vector<std::u32string>{Utf32(date + time)});
    }
  }
}

// Hour 24 ends its day and is part of the expression.
TEST(TimeParserTest, HourTwentyFourEndsTheDay) {
  for (const char* hour : {"24时", "24点", "二十四点", "24:00", "24时00分", "24 时"}) {
    const std::string text = std::string("截止时间为2025年3月10日") + hour;
    SCOPED_TRACE(text);
    const std::u32string u = Utf32(text);
    const std::optional<TimeResult> read = parse_time(u, kSunday);
    ASSERT_TRUE(read.has_value());
    // The answer is the last second of the named day. Midnight of 11 March would be the same
    // moment in practice but would show the wrong date for a deadline on the 10th.
    EXPECT_EQ(read->start, "2025-03-10 23:59:59");
    EXPECT_EQ(read->end, "2025-03-10 23:59:59");
    const std::vector<std::u32string> found = Listed(u, kSunday);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], Utf32(std::string("2025年3月10日") + hour));
  }
  // 24 is accepted as an hour only with no minutes after it or zero ones. 24时30分 is impossible, as
  // 25时 is, and leaves the whole day. As the end of a span 24:00 closes the base day.
  const Case cases[] = {
      {"2025年3月10日24时30分", kPoint, "2025-03-10 00:00:00", "2025-03-10 23:59:59"},
      {"2025年3月10日25时", kPoint, "2025-03-10 00:00:00", "2025-03-10 23:59:59"},
      {"上午9:00至24:00", kSpan, "2026-12-27 09:00:00", "2026-12-27 23:59:59"},
  };
  ExpectCases(kSunday, cases);
}

// Offsets of a thousand and more, and years outside 1900 to 2199 with a
// month after them.
TEST(TimeParserTest, LongOffsetsAndFarYears) {
  // Long offsets are carried in full: 1000 months are 83 years and 4 months, which lead from
  // October 2027 to February 2111. Plain dates are not bound to the years of the lunar table, so
  // 2150-03-10 is valid although OffsetsStayInsideTheCalendar refuses 2150年中秋节. A four-digit
  // number before 年 counts as a year far from today if a month follows.
  const Case cases[] = {
      {"国庆节后1000个月", kPoint, "2111-02-01 00:00:00", "2111-02-01 23:59:59"},
      {"国庆节前1200个月", kPoint, "1927-10-01 00:00:00", "1927-10-01 23:59:59"},
      {"2025年3月10日后1500个月", kPoint, "2150-03-10 00:00:00", "2150-03-10 23:59:59"},
      {"国庆节后1000年", kPoint, "3027-10-01 00:00:00", "3027-10-01 23:59:59"},
      {"春节前1200周", kPoint, "2004-02-07 00:00:00", "2004-02-07 23:59:59"},
      // Four digits before 年 and a month: a date, not a count of years.
      {"国庆节后2028年3月", kPoint, "2027-10-01 00:00:00", "2027-10-01 23:59:59"},
      {"1899年前", nullptr},
      {"1899年5月6日", kPoint, "1899-05-06 00:00:00", "1899-05-06 23:59:59"},
      {"一八九九年五月六日", kPoint, "1899-05-06 00:00:00", "1899-05-06 23:59:59"},
      {"2300年1月2日", kPoint, "2300-01-02 00:00:00", "2300-01-02 23:59:59"},
      {"1066年10月", kPoint, "1066-10-01 00:00:00", "1066-10-31 23:59:59"},
      {"1899年2月29日", nullptr},
      // Without a month such a year is an amount or a code.
      {"3000年", nullptr},
  };
  ExpectCases(kSunday, cases);
}

// A weekday note after a date, after a comma, an enumeration comma, a
// semicolon or the like, or in any bracket pair (and after a separator and
// a bracket), with every weekday form and with or without a time after it,
// belongs to the date: one expression, the date standing.
TEST(TimeParserTest, WeekdayNoteAfterAnySeparatorOrBracket) {
  const char* const pairs[][2] = {
      {"(", ")"},   {"[", "]"},   {"{", "}"},   {"<", ">"},   {"（", "）"}, {"［", "］"},
      {"｛", "｝"}, {"＜", "＞"}, {"〈", "〉"}, {"《", "》"}, {"「", "」"}, {"『", "』"},
      {"【", "】"}, {"〔", "〕"}, {"〖", "〗"}, {"〘", "〙"}, {"〚", "〛"}, {"﹙", "﹚"},
      {"﹛", "﹜"}, {"﹝", "﹞"}, {"﹤", "﹥"}, {"⟨", "⟩"}, {"〈", "〉"}, {"｟", "｠"},
      {"︵", "︶"}, {"﹁", "﹂"}, {"“", "”"}, {"‘", "’"}, {"«", "»"}, {"｢", "｣"},
  };
  // Holds what goes before and after the weekday: a separator alone, a bracket pair alone, both
  // together, or nothing. The empty separator combined with the pairs gives the plain brackets.
  std::vector<std::pair<std::string, std::string>> around;  // before and after the weekday
  for (const char* separator : {"", "，", ",", "、", "；", "/", "， ", " ，"}) {
    around.emplace_back(separator, "");
    for (const auto& pair : pairs) around.emplace_back(std::string(separator) + pair[0], pair[1]);
  }
  std::vector<std::string> weekdays;
  for (const char* unit : {"星期", "周", "礼拜"}) {
    // The digit 3 is there because a weekday may be written as 周3. 7 May 2025 is a Wednesday, so
    // the other weekdays disagree with the date, which must still win.
    for (const char* day : {"一", "二", "三", "四", "五", "六", "日", "天", "3"}) {
      weekdays.push_back(std::string(unit) + day);
    }
  }
  const char* const dates[] = {"2025年5月7日", "2025-05-07"};
  const char* const tails[][2] = {
      {"", "2025-05-07 00:00"}, {"上午9:30", "2025-05-07 09:30"}, {" 9时30分", "2025-05-07 09:30"},
      {"前", "2025-05-07 00:00"}, {"下午3点", "2025-05-07 15:00"},
  };
  size_t index = 0;
  for (const char* date : dates) {
    for (const auto& [open, close] : around) {
      for (const std::string& weekday : weekdays) {
        // The tails take turns instead of multiplying the number of texts. There are 27 weekdays
        // and 5 tails, so a given weekday meets a tail two places further on in each round of
        // brackets and has met all five after five rounds.
        const auto& tail = tails[index++ % std::size(tails)];
        const std::string note = open + weekday + close;
        const std::string text = std::string("投标截止时间：") + date + note + tail[0];
        SCOPED_TRACE(text);
        const std::u32string u = Utf32(text);
        const std::vector<std::u32string> found = Listed(u, kSunday);
        ASSERT_EQ(found.size(), 1u) << Utf8(found.back());
        EXPECT_TRUE(found[0].starts_with(Utf32(date + note))) << Utf8(found[0]);
        const std::optional<TimeResult> read = parse_time(u, kSunday);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->start.substr(0, 16), tail[1]);
      }
    }
  }
  // A note after a time of the date; two weekdays are two days; a bracket
  // left open or closed by another bracket is no note.
  EXPECT_EQ(Listed(Utf32("2025年5月7日上午9:30，星期三"), kSunday),
            std::vector<std::u32string>{Utf32("2025年5月7日上午9:30，星期三")});
  EXPECT_EQ(Listed(Utf32("周一，周三"), kSunday).size(), 2u);
  EXPECT_EQ(Listed(Utf32("下周一上午9:00、周三"), kSunday).size(), 2u);
  EXPECT_EQ(Listed(Utf32("2025年5月7日「星期三"), kSunday).size(), 2u);
  EXPECT_EQ(Listed(Utf32("2025年5月7日「星期三》"), kSunday).size(), 2u);
  // A full stop is not among the separators that tie a note to its date, so the weekday after it
  // is an expression of its own.
  EXPECT_EQ(Listed(Utf32("2025年5月7日。星期三"), kSunday).size(), 2u);
}

// A festival word followed directly by a clock time in digits: the time of
// that day, the festivals written with numerals among them; 十一 stays no
// festival.
TEST(TimeParserTest, FestivalBeforeAClockTimeInDigits) {
  // In words such as 五一 the last character is itself a numeral, so with 9时 after it the parser
  // meets 一 and 9 side by side and must not take them for one number or drop the festival.
  const char* const festivals[] = {
      "五一", "五一节", "五一劳动节", "劳动节", "八一", "八一建军节", "三八", "三八节", "六一",
      "七一", "五四青年节", "国庆", "国庆节", "元旦", "中秋节", "春节", "除夕", "清明", "冬至",
      "双十一", "圣诞节",
  };
  const char* const times[][2] = {
      {"9时", "09:00:00"}, {"9点", "09:00:00"}, {"9:00", "09:00:00"}, {"9时30分", "09:30:00"},
      {"10时", "10:00:00"}, {"14:30", "14:30:00"}, {"９时", "09:00:00"},
  };
  for (const char* festival : festivals) {
    const std::optional<TimeResult> day = parse_time(Utf32(festival), kSunday);
    ASSERT_TRUE(day.has_value()) << festival;
    // The year-led texts need a reference of their own. 除夕 alone is 5 February 2027, the end of
    // lunar 2026, while 2027年除夕 closes lunar 2027 and falls early in 2028.
    const std::optional<TimeResult> of_2027 = parse_time(Utf32(std::string("2027年") + festival), kSunday);
    ASSERT_TRUE(of_2027.has_value()) << festival;
    for (const auto& [time, clock] : times) {
      for (const char* tail : {"", "前", "之前", "前递交"}) {
        for (const char* lead : {"", "2027年", "拟于"}) {
          const std::string text = std::string(lead) + festival + time + tail;
          SCOPED_TRACE(text);
          const std::u32string u = Utf32(text);
          const std::optional<TimeResult> read = parse_time(u, kSunday);
          ASSERT_TRUE(read.has_value());
          const std::string& date = std::string_view(lead) == "2027年" ? of_2027->start : day->start;
          // Eleven characters are the date with the space after it, to which the expected clock
          // time is joined.
          EXPECT_EQ(read->start, date.substr(0, 11) + clock);
          const std::vector<std::u32string> found = Listed(u, kSunday);
          ASSERT_EQ(found.size(), 1u) << Utf8(found.back());
          // 拟于 stays outside the expression, but a leading year is part of it, and so is the clock
          // time. None of the tails is, since 前 only relates to the time.
          EXPECT_EQ(found[0], Utf32(std::string(std::string_view(lead) == "拟于" ? "" : lead) + festival + time));
        }
      }
    }
  }
  // Numbers around a numeral festival still keep it a number.
  const Case cases[] = {
      {"十一9时", kPoint, "2026-12-27 09:00:00", "2026-12-27 09:59:59"},
      {"五一1号", nullptr},
      {"五一25时", nullptr},
      {"十五一9时", kPoint, "2026-12-27 09:00:00", "2026-12-27 09:59:59"},
  };
  // Where the number after 五一 is no valid clock time the result is nothing at all, not the
  // festival day. That is stricter than for a written date, which keeps its day when 25:00
  // follows. In 十一9时 only the clock time counts, on the base day.
  ExpectCases(kSunday, cases);
}

// Given names after every surname of the table, single and compound, and
// after a person label whatever their characters: the deadline before them
// stays the only time. The same words stay times where they stand as one.
TEST(TimeParserTest, FestivalGivenNamesAfterEverySurnameAndLabel) {
  const char* const given[] = {"国庆", "清明", "立春", "冬至", "五一", "中秋", "元旦", "端午"};
  const char* const after[] = {"", "，电话：88886666", "。", "（项目经理）", " 13800000000"};
  const std::string deadline = "投标截止时间：2025年3月10日9:30。";
  std::vector<std::u32string> surnames;
  // Takes the surnames from the parser's own table, so a surname added there is tested here
  // without a change. Single ones are characters of one string, compound ones are separate
  // entries.
  for (char32_t c : vexto::timeparse::detail::kSingleSurnames) surnames.push_back(std::u32string(1, c));
  for (std::u32string_view compound : vexto::timeparse::detail::kCompoundSurnames) {
    surnames.emplace_back(compound);
  }
  // Guards against a table that has become empty or short, with which the loop below would pass
  // without testing much.
  EXPECT_GT(surnames.size(), 500u);
  // Picks the given name and the text after it in turn, which keeps the run short. It moves on
  // once per lead, so the two texts of a surname use two neighbouring given names.
  size_t index = 0;
  for (const std::u32string& surname : surnames) {
    // After 联系人： the label could be enough to mark a name; after ； the surname has to do it.
    for (const char* lead : {"联系人：", "；"}) {
      const std::string name = Utf8(surname) + given[index % std::size(given)];
      const std::string text = deadline + lead + name + after[index % std::size(after)];
      ++index;
      SCOPED_TRACE(text);
      const std::vector<std::u32string> found = Listed(Utf32(text), kSunday);
      ASSERT_EQ(found.size(), 1u) << Utf8(found.back());
      EXPECT_EQ(found[0], Utf32("2025年3月10日9:30"));
    }
    // Holds even for surnames that are also common words. 于国庆 alone is therefore a name, while
    // 定于国庆 in the table further down is read as the festival.
    EXPECT_FALSE(parse_time(surname + Utf32("国庆"), kSunday).has_value()) << Utf8(surname);
  }
  // After a person label any characters make the name.
  const char* const labels[] = {"联系人", "负责人", "项目经理", "经办人", "代理人", "项目负责人",
                                "技术负责人", "采购人代表", "联系人员", "委托代理人", "姓名"};
  const char* const colons[] = {"：", ":", " ： ", ": "};
  for (const char* label : labels) {
    for (const char* colon : colons) {
      // The characters before the festival word are placeholders, and in one entry there are none,
      // so the label and its colon must suffice. The effect ends with the name: in 联系人：张三，国庆 the
      // festival after the comma is a time again.
      for (const char* name : {"乙国庆", "甲乙清明", "国庆", "丙丁冬至"}) {
        const std::string text = deadline + label + colon + name + "，电话：88886666";
        SCOPED_TRACE(text);
        const std::vector<std::u32string> found = Listed(Utf32(text), kSunday);
        ASSERT_EQ(found.size(), 1u) << Utf8(found.back());
      }
    }
  }
  // Real phrases: a surname that is also a word before the festival, or a
  // festival before a time word, reads as the festival.
  const Case cases[] = {
      {"春节前一天", kPoint, "2027-02-05 00:00:00", "2027-02-05 23:59:59"},
      {"2024年5月6日至今", kSpan, "2024-05-06 00:00:00", "2026-12-27 23:59:59"},
      {"国庆节后3天", kPoint, "2027-10-04 00:00:00", "2027-10-04 23:59:59"},
      {"定于国庆。", kPoint, "2027-10-01 00:00:00", "2027-10-01 23:59:59"},
      {"请于国庆，", kPoint, "2027-10-01 00:00:00", "2027-10-01 23:59:59"},
      {"备战国庆。", kPoint, "2027-10-01 00:00:00", "2027-10-01 23:59:59"},
      {"恭贺国庆。", kPoint, "2027-10-01 00:00:00", "2027-10-01 23:59:59"},
      {"欢乐中秋，", kPoint, "2027-09-15 00:00:00", "2027-09-15 23:59:59"},
      {"时逢清明，", kPoint, "2027-04-05 00:00:00", "2027-04-05 23:59:59"},
      {"工期至国庆，", kPoint, "2027-10-01 00:00:00", "2027-10-01 23:59:59"},
      {"联系人：张三，国庆期间", kPoint, "2027-10-01 00:00:00", "2027-10-01 23:59:59"},
      {"联系人：张三，国庆", kPoint, "2027-10-01 00:00:00", "2027-10-01 23:59:59"},
      {"上官国庆前", kPoint, "2027-10-01 00:00:00", "2027-10-01 23:59:59"},
      {"于国庆", nullptr},
      {"上官国庆", nullptr},
      {"欧阳 清明", nullptr},
  };
  // The same compound surname gives both outcomes: 上官国庆 is a name, but 上官国庆前 is read as a time
  // because a relation word follows the festival.
  ExpectCases(kSunday, cases);
}

// An offset of any number of digits that leaves the years 1 to 9999 gives
// no date; years in four digits with leading zeros read with a month.
TEST(TimeParserTest, OffsetsOfAnyLengthAndYearsWithLeadingZeros) {
  for (const char* day : {"国庆节", "2025年3月10日", "春节"}) {
    for (const char* direction : {"后", "前", "之后"}) {
      // The counts are chosen by size. 1000000000 still fits a signed 32-bit integer, but the same
      // number of weeks turned into days does not, and the last count is too long even for 64
      // bits. Parsing and multiplying must both cope without overflow.
      for (const char* count : {"999999999", "1000000000", "99999999999999999999999999"}) {
        for (const char* unit : {"天", "周", "个月", "年", "个星期"}) {
          const std::string text = std::string(day) + direction + count + unit;
          SCOPED_TRACE(text);
          EXPECT_FALSE(parse_time(Utf32(text), kSunday).has_value());
          // Nothing may remain as a smaller expression either: not the date before the offset, and
          // not the count as a duration.
          EXPECT_TRUE(Listed(Utf32(text), kSunday).empty());
        }
      }
    }
  }
  // Bare counts of ten and more digits give no result, not even a duration, while 999年前 in an
  // earlier test still gives one. Year 0001 is the first accepted, and 0000 has no date. A leading
  // zero makes a year only if a month follows; alone, 0999年 is a count.
  const Case cases[] = {
      {"1000000000天后", nullptr},
      {"未来10000000000天", nullptr},
      {"电话13912345678", nullptr},
      {"0999年1月1日", kPoint, "0999-01-01 00:00:00", "0999-01-01 23:59:59"},
      {"0100年2月3日", kPoint, "0100-02-03 00:00:00", "0100-02-03 23:59:59"},
      {"0001年1月1日", kPoint, "0001-01-01 00:00:00", "0001-01-01 23:59:59"},
      {"0999年12月", kPoint, "0999-12-01 00:00:00", "0999-12-31 23:59:59"},
      {"1000年1月1日", kPoint, "1000-01-01 00:00:00", "1000-01-01 23:59:59"},
      {"0999年", kDelta},  // alone a count of years, as 999年 is
      {"0000年1月1日", nullptr},
  };
  ExpectCases(kSunday, cases);
  // The expression has to start at the leading zero and not at the first 9, and the word before it
  // stays outside.
  EXPECT_EQ(Listed(Utf32("截止0999年1月1日"), kSunday), std::vector<std::u32string>{Utf32("0999年1月1日")});
}

}  // namespace
}  // namespace vexto::timeparse
