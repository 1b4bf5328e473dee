// Calendar resolution: parts of a year (quarters, halves), thirds and edges
// of months and years, festivals, solar terms and seasons.
#include "diagnostics/chinese_calendar.h"
#include "diagnostics/timeparse/parser.h"

namespace vexto::timeparse::detail {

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
    if (auto festival = ReadFestival(match.next, first.year, true);
        festival && StandsAsTime(match.next, festival->next, true)) {
      return *festival;
    }
    if (auto season = ReadSeason(match.next, first.year, true);
        season && StandsAsTime(match.next, season->next, true)) {
      return *season;
    }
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

// The day of a festival or solar term named at `pos` in `year` (for a lunar
// festival the lunar year, so 2026年除夕 falls in February 2027; for 小寒
// and 大寒 the year of solar terms from 立春 on), ending after the name;
// flagged outside_calendar for a year the tables do not hold. Festivals
// named with numerals (五一, 三八) must stand apart from other numbers (no
// number ends right before, nor 第 or a weekday unit: 十五一, 周五一, 星期五一),
// but for a clock time in digits right after them (五一9时, 八一10:00); the
// solar terms that are everyday words count only `after_year`. Whether the
// word stands as a time there is the caller's question (StandsAsTime).
std::optional<Match> Parser::ReadFestival(size_t pos, int year,
                                          bool after_year) const {
  const auto day = [&](std::optional<Date> date, size_t next) -> std::optional<Match> {
    if (!date) {
      Match unknown = DayMatch({year, 1, 1}, next);
      unknown.outside_calendar = true;
      return unknown;
    }
    return DayMatch(*date, next);
  };
  // A name may be written with 节 after it (元旦节, 八一节, 冬至节), unless
  // it ends in 节 or 日 already.
  const auto name_end = [&](std::u32string_view word, size_t next) {
    return word.back() != U'节' && word.back() != U'日' && At(next) == U'节' ? next + 1 : next;
  };
  for (const FixedDay& festival : kSolarFestivals) {
    const std::optional<size_t> next = Word(pos, festival.word);
    if (!next) continue;
    if (IsChineseNumeral(festival.word[0]) &&
        (NumberEndsAt(pos) || IsAsciiDigit(Before(pos)) || Before(pos) == U'第' || EndsWithWeekUnit(pos) ||
         IsChineseNumeral(At(*next)) ||
         (IsAsciiDigit(At(*next)) && !ReadTimeOfDay(*next, false)) ||
         std::u32string_view(U"月日号点时分秒天年个万元%.").find(At(*next)) !=
             std::u32string_view::npos)) {
      continue;
    }
    return day(Date{year, festival.month, festival.day}, name_end(festival.word, *next));
  }
  for (const FixedDay& festival : kLunarFestivals) {
    if (auto next = Word(pos, festival.word)) {
      const auto solar = lunar_to_solar(year, festival.month, festival.day);
      return day(solar ? std::optional<Date>(FromSysDays(*solar)) : std::nullopt, name_end(festival.word, *next));
    }
  }
  for (const NthWeekday& festival : kWeekdayFestivals) {
    if (auto next = Word(pos, festival.word)) {
      const Date first{year, festival.month, 1};
      const int to_weekday = (festival.weekday - IsoWeekday(first) + 7) % 7;
      return day(AddDays(first, to_weekday + 7 * (festival.nth - 1)), name_end(festival.word, *next));
    }
  }
  for (int index = 0; index < 24; ++index) {
    const SolarTerm& term = kSolarTerms[index];
    std::optional<size_t> next = Word(pos, term.word);
    if (!next || (term.needs_year && !after_year)) continue;
    next = name_end(term.word, *next);  // 清明节
    // The terms' year runs from 立春: 2024年小寒 is in January 2025.
    const int term_year = index < 2 ? year + 1 : year;
    const std::optional<int> term_day = solar_term_day(term_year, index);
    return day(term_day ? std::optional<Date>(Date{term_year, index / 2 + 1, *term_day})
                        : std::nullopt,
               *next);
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
  if (!first_day || !last_day) {
    Match unknown = SpanMatch({year, 1, 1}, {year, 1, 1}, Unit::kWeek, next);
    unknown.outside_calendar = true;
    return unknown;
  }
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

bool Parser::EndsWithWeekUnit(size_t pos) const {
  const std::u32string_view before = std::u32string_view(text_).substr(0, pos);
  for (const WordValue& unit : kWeekUnits) {
    if (before.ends_with(unit.word)) return true;
  }
  return false;
}

bool Parser::NumberEndsAt(size_t pos) const {
  if (!IsChineseNumeral(Before(pos))) return false;
  const auto words = WordsAround(pos, pos);
  if (!words) return true;
  for (const auto& [first, last] : *words) {
    if (first >= pos || last < pos) continue;
    if (last > pos) return true;  // joined to what follows: 一三八
    for (size_t p = first; p < last; ++p) {
      if (!IsChineseNumeral(text_[p]) && text_[p] != U'第') return false;  // 统一, 唯一, 万一
    }
    return true;
  }
  return true;
}

// A festival or solar term without a year: the coming one (today's counts).
// One right after a year that is no date (1899年冬至) is not yearless.
std::optional<Match> Parser::MatchFestival(size_t pos) const {
  if (AfterWrittenYear(pos)) return std::nullopt;
  // The word and where it ends are the same in every year.
  const std::optional<Match> word = ReadFestival(pos, today_.year, false);
  if (!word || !StandsAsTime(pos, word->next, false)) return std::nullopt;
  for (int year = today_.year - 1; year <= today_.year + 1; ++year) {
    auto festival = ReadFestival(pos, year, false);
    if (festival && !festival->outside_calendar &&
        ToSysDays(festival->start.date) >= ToSysDays(today_)) {
      return festival;
    }
  }
  return std::nullopt;
}

// 春季, 冬天 without a year: this year's.
std::optional<Match> Parser::MatchSeason(size_t pos) const {
  if (AfterWrittenYear(pos)) return std::nullopt;
  std::optional<Match> season = ReadSeason(pos, today_.year, false);
  if (season && !StandsAsTime(pos, season->next, false)) return std::nullopt;
  return season;
}

// 年底, 年初 and 月底, 月初 on their own: this year's and this month's.
std::optional<Match> Parser::MatchEdgeOfThisPeriod(size_t pos) const {
  if (IsAsciiDigit(Before(pos)) || IsChineseNumeral(Before(pos))) {
    return std::nullopt;
  }
  if (At(pos) != U'年' && At(pos) != U'月') return std::nullopt;
  return ReadEdge(pos, At(pos), today_.year, today_.month);
}

}  // namespace vexto::timeparse::detail
