// Spans between two points, spans up to now, durations, and the scans
// that find expressions in a text.
#include "diagnostics/timeparse/parser.h"

#include "core/host_signals.h"

namespace vexto::timeparse::detail {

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
  if (!last || last->outside_calendar) return std::nullopt;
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

}  // namespace vexto::timeparse::detail
