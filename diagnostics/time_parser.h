// Finds Chinese time expressions in free text and resolves them to calendar
// intervals: absolute dates (also with two-digit years, or a day of the
// current month alone), relative days, weeks, months and years, quarters,
// half years and thirds of a month, the edges of years, months and quarters
// (年底, 月初, 季度末), festivals (fixed, lunar and n-th weekday ones), solar
// terms and seasons, a day moved by an offset (国庆节前30天), spans (至今 and
// 以来 end today), periods ending today (近三年) and coming ones (未来三天),
// repeated times (每周一), clock times and durations.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::timeparse {

struct TimeResult {
  std::string type;   // "time_point", "time_span", "time_period" or "time_delta"
  std::string start;  // "YYYY-MM-DD HH:MM:SS"; for time_period the occurrence
                      // it names; empty for time_delta and a period naming none
  std::string end;    // same form
};

// Finds the first time expression in `text` (it may be embedded in free text)
// and resolves it against `time_base` (seconds since the epoch, interpreted in
// the local time zone). std::nullopt when the text holds no time expression.
std::optional<TimeResult> parse_time(std::u32string_view text, double time_base);

// One time expression of a text: code-point offsets [begin, end) and its
// type (as TimeResult's).
struct TimeExpression {
  size_t begin;
  size_t end;
  std::string type;
};

// Every time expression of `text`, left to right and not overlapping, each
// as parse_time would find it there.
std::vector<TimeExpression> find_time_expressions(std::u32string_view text, double time_base);

}  // namespace vexto::timeparse
