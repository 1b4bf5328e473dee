// The recogniser of Chinese time expressions: one parser over one
// normalised text and one "today". Its matchers live by family in
// recognisers.cpp (numbers, absolute dates, clock times and what is no
// time), calendar_days.cpp (festivals, solar terms, seasons, parts and edges
// of years and months), relative_periods.cpp (days, weeks, months, years
// and quarters counted from today, offsets, repeated times) and spans.cpp
// (spans, durations and the scan over the text).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/time_parser.h"
#include "diagnostics/timeparse/calendar.h"
#include "diagnostics/timeparse/words.h"

namespace vexto::timeparse::detail {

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
  bool bare = false;   // 3点 alone: no period of the day, minutes, 钟 or 整
};

// A count and unit of an offset from a day (30天, 两周, 3个月).
struct Offset {
  const OffsetUnit* unit;
  long count;
  size_t next;
};

Match Narrow(Date date, const TimeOfDay& time);

// Resolves date fields, filling a missing year (and month) from the given
// defaults. std::nullopt when the fields name no valid calendar date.
std::optional<Match> ResolveFields(const DateFields& fields, int default_year,
                                   std::optional<int> default_month);

// Folds full-width digits and punctuation to ASCII one code point for one,
// so positions stay aligned with the input.
std::u32string Normalize(std::u32string_view text);

class Parser {
 public:
  Parser(std::u32string text, Date today);

  std::optional<TimeResult> FindFirst() const;
  std::vector<TimeExpression> FindAll() const;

 private:
  using Matcher = std::optional<Match> (Parser::*)(size_t) const;

  char32_t At(size_t pos) const { return pos < text_.size() ? text_[pos] : 0; }
  char32_t Before(size_t pos) const { return pos > 0 ? text_[pos - 1] : 0; }
  // The end of the run of spaces (ASCII, tab, the other spaces Normalize
  // folds, and line breaks) at `pos`, and the start of the run that ends at
  // `pos`: constant time, so that matching at every position of a long run
  // stays linear.
  size_t SkipSpaces(size_t pos) const;
  size_t SpacesBefore(size_t pos) const;
  // The same within the line: the run stops at a line break (a name does
  // not cross one).
  size_t SkipSpacesInLine(size_t pos) const;
  size_t SpacesBeforeInLine(size_t pos) const;
  // The character before `pos` and any spaces before it.
  char32_t BeforeSpaces(size_t pos) const { return Before(SpacesBefore(pos)); }
  std::optional<size_t> Word(size_t pos, std::u32string_view word) const;
  std::optional<WordHit> FirstWord(size_t pos,
                                   std::span<const WordValue> words) const;
  // The first of `units` at `pos` and the position after it.
  std::optional<std::pair<const OffsetUnit*, size_t>> FirstUnit(
      size_t pos, std::span<const OffsetUnit> units) const;
  bool InsideWord(size_t pos) const;
  // Whether the festival, solar term or season at [begin, end) stands as a
  // time there (`after_year`: a year stands before it) rather than as part
  // of a name; see recognisers.cpp.
  bool StandsAsTime(size_t begin, size_t end, bool after_year) const;
  bool InsideTitle(size_t begin, size_t end) const;
  // True when a time, or a word that relates to one, begins at `pos`.
  bool TimeWordAt(size_t pos) const;
  // The segmenter's words of the text around [begin, end) as [first, last)
  // positions in the text; std::nullopt without the segmenter's tables.
  std::optional<std::vector<std::pair<size_t, size_t>>> WordsAround(size_t begin, size_t end) const;
  // True when a name may begin at `pos`: after no letter, digit or
  // ideograph, or where the segmenter does not join the character before
  // to it (备战|国庆: 战 ends a word, no surname).
  bool BeginsName(size_t pos) const;
  // True when a person label (联系人, 法定代表人 ..., or a role word of
  // their form: 对接人, 驻场代表) ends right before `pos`, spaces of its
  // line skipped.
  bool LabelBefore(size_t pos) const;
  // True when a name may begin at `pos`: where BeginsName says so, or
  // right after a person label (法定代表人唐元宵), or, for a surname that is
  // also a function word (于, 和, 祝 ...), after no word character.
  bool NameBeginsAt(size_t pos, bool word_like) const;
  // True when a surname, single or compound, ends right before `begin`
  // (spaces skipped) and begins a name there.
  bool SurnameBefore(size_t begin) const;
  // True when `begin` lies in the name written right after a person label
  // and a colon (联系人：禤清明, 项目负责人: 上官国庆, 联系人：阿 国庆): its
  // ideographs, with any spaces between them.
  bool NameAfterLabel(size_t begin) const;
  // True when a festival word begins at `pos` (周五一, 周三八 after a
  // label: a surname and a given name, no weekday).
  bool FestivalWordAt(size_t pos) const;
  // True when a number ends right before `pos`: a numeral that is no last
  // character of a word of the segmenter's (十|五一, but 统一|三八 and 唯一|八一
  // end words).
  bool NumberEndsAt(size_t pos) const;
  // True when 周, 星期 or 礼拜 ends right before `pos`.
  bool EndsWithWeekUnit(size_t pos) const;
  // True when a year written with four digits ends right before `pos`.
  bool AfterWrittenYear(size_t pos) const;
  // True when a bare hour at [begin, end) has a time word around it or is
  // all the text holds.
  bool InClockContext(size_t begin, size_t end) const;
  // The weekday (1 to 7) of a weekday numeral at `pos`, 0 for none; a digit
  // must not begin a count (周3次, 星期3天).
  int WeekdayAt(size_t pos) const;

  std::optional<Number> ReadNumber(size_t pos) const;
  std::optional<Number> ReadCount(size_t pos) const;
  std::optional<Offset> ReadOffset(size_t pos, bool long_years = false) const;
  std::optional<int> ReadTwoDigits(size_t pos) const;
  std::optional<DateFields> ReadDateFields(size_t pos) const;
  std::optional<TimeOfDay> ReadTimeOfDay(size_t pos,
                                         bool require_period) const;
  // True when the text before `pos` ends with a weekday (周三, 星期日).
  bool EndsWithWeekday(size_t pos) const;
  size_t SkipWeekdayNote(size_t pos, bool separated) const;

  std::optional<Match> MatchPoint(size_t pos) const;
  std::optional<Match> MatchNumericDate(size_t pos) const;
  std::optional<Match> MatchCalendarDate(size_t pos) const;
  std::optional<Match> MatchRelativeYear(size_t pos) const;
  std::optional<Match> MatchRelativeMonth(size_t pos) const;
  std::optional<Match> MatchWeek(size_t pos) const;
  std::optional<Match> MatchRelativeDay(size_t pos) const;
  std::optional<Match> MatchOffset(size_t pos) const;
  std::optional<Match> MatchTimeToday(size_t pos) const;
  // `anchored`: a repeated day (每天) stands before, so a bare hour counts.
  std::optional<Match> TimeToday(size_t pos, bool anchored) const;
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
  std::optional<Match> ReadFestival(size_t pos, int year, bool after_year) const;
  std::optional<Match> ReadSeason(size_t pos, int year, bool after_year) const;
  std::optional<Match> ReadEdge(size_t pos, char32_t unit, int year,
                                int month) const;
  std::optional<Match> MatchFestival(size_t pos) const;
  std::optional<Match> MatchSeason(size_t pos) const;
  std::optional<Match> MatchEdgeOfThisPeriod(size_t pos) const;
  std::optional<Match> MatchRelativeQuarter(size_t pos) const;
  std::optional<Match> MatchPastPeriod(size_t pos) const;
  std::optional<Match> MatchRepeated(size_t pos) const;
  // std::nullopt when the offset leaves the calendar's range.
  std::optional<Match> WithDayOffset(const Match& day) const;
  std::optional<size_t> MatchDuration(size_t pos) const;
  Match WithTimeOfDay(const Match& day) const;

  const std::u32string text_;
  const Date today_;
  // For each position p of the text (and its end): where the run of spaces
  // starting at p ends, and where the run ending at p starts.
  std::vector<uint32_t> space_end_;
  std::vector<uint32_t> space_start_;
};

}  // namespace vexto::timeparse::detail
