// Days, weeks, months, years and quarters counted from today, offsets
// from a day, periods ending now or starting now, repeated times.
#include <algorithm>

#include "diagnostics/timeparse/parser.h"

namespace vexto::timeparse::detail {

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
  const std::optional<Date> first = Shift(today_, *unit->first, -count->value);
  if (!first) return std::nullopt;
  return SpanMatch(*first, today_, Unit::kWeek, p);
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
      point = TimeToday(after, true);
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

// 30天, 两周, 3个月, 1000天, 1000个月: a count of any length. Four digits
// before 年 are a year (2024年, 1899年前), unless `long_years` (after a day
// and 前/后: 国庆节后1000年) and no month follows. A run of digits too long
// for a number (1000000000天) is a count beyond the calendar, held at a
// ceiling so that moving by it leaves the years 1 to 9999 without overflow.
std::optional<Offset> Parser::ReadOffset(size_t pos, bool long_years) const {
  constexpr long kCeiling = 100'000'000'000;  // far beyond 9999 years of days
  long count = 0;
  size_t next = pos;
  if (const std::optional<Number> number = ReadNumber(pos)) {
    count = number->value;
    next = number->next;
    if (number->length == 4) {
      if (auto year = Word(next, U"年")) {
        const std::optional<Number> month = ReadNumber(SkipSpaces(*year));
        if (!long_years || (month && At(SkipSpaces(month->next)) == U'月')) return std::nullopt;
      }
    }
  } else if (IsAsciiDigit(At(pos)) && !IsAsciiDigit(Before(pos)) && Before(pos) != U'第') {
    for (; IsAsciiDigit(At(next)); ++next) {
      count = std::min(kCeiling, count * 10 + static_cast<long>(At(next) - U'0'));
    }
  } else {
    return std::nullopt;
  }
  const auto unit = FirstUnit(next, kOffsetUnits);
  if (!unit) return std::nullopt;
  return Offset{unit->first, count, unit->second};
}

// 国庆节前30天, 2024年5月6日后两周, 国庆节后1000个月: a day moved by the
// offset after it.
std::optional<Match> Parser::WithDayOffset(const Match& day) const {
  const std::optional<WordHit> direction = FirstWord(day.next, kOffsetDirections);
  if (!direction) return day;
  const std::optional<Offset> offset = ReadOffset(direction->next, true);
  if (!offset) return day;
  const std::optional<Date> moved =
      Shift(day.start.date, *offset->unit, offset->count * direction->value);
  if (!moved) return std::nullopt;
  return DayMatch(*moved, offset->next);
}

// 未来三天, 未来2周, 未来一个月: from today to that far ahead.
std::optional<Match> Parser::MatchComingPeriod(size_t pos) const {
  const std::optional<size_t> start = Word(pos, U"未来");
  if (!start) return std::nullopt;
  const std::optional<Offset> offset = ReadOffset(*start);
  if (!offset) return std::nullopt;
  const std::optional<Date> last = Shift(today_, *offset->unit, offset->count);
  if (!last) return std::nullopt;
  return SpanMatch(today_, *last, Unit::kWeek, offset->next);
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
  // After a person label 周 is a surname when a festival word, a given
  // name, follows it: 联系人周五一, 联系人：周三八.
  if (!shift && At(pos) == U'周' && FestivalWordAt(unit->next) && (LabelBefore(pos) || NameAfterLabel(pos))) {
    return std::nullopt;
  }
  const int weeks = shift ? shift->value : 0;
  const Date monday =
      AddDays(today_, 1 - IsoWeekday(today_) + 7 * weeks);
  if (const int weekday = WeekdayAt(unit->next); weekday > 0) {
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

// N天后, 三个月前, 2周以后, 一年之前: the day that far from today. A day
// after its month (3月10日后) is that date's, no count from today, also
// where the date fails (an offset after it leaving the calendar).
std::optional<Match> Parser::MatchOffset(size_t pos) const {
  if (BeforeSpaces(pos) == U'月') return std::nullopt;
  const std::optional<Offset> offset = ReadOffset(pos);
  if (!offset) return std::nullopt;
  const std::optional<WordHit> direction = FirstWord(offset->next, kOffsetDirections);
  if (!direction) return std::nullopt;
  const std::optional<Date> day = Shift(today_, *offset->unit, offset->count * direction->value);
  if (!day) return std::nullopt;
  return DayMatch(*day, direction->next);
}

}  // namespace vexto::timeparse::detail
