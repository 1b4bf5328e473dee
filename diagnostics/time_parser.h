// Finds Chinese time expressions in free text and resolves them to calendar
// intervals: absolute dates (also with two-digit years, or a day of the
// current month alone), relative days, weeks, months and years, quarters,
// half years and thirds of a month, spans (至今 ends today), coming periods
// (未来三天) and durations.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vexto::timeparse {

struct TimeResult {
  std::string type;   // "time_point", "time_span" or "time_delta"
  std::string start;  // "YYYY-MM-DD HH:MM:SS"; empty for time_delta
  std::string end;    // same form; empty for time_delta
};

// Finds the first time expression in `text` (it may be embedded in free text)
// and resolves it against `time_base` (seconds since the epoch, interpreted in
// the local time zone). std::nullopt when the text holds no time expression.
std::optional<TimeResult> parse_time(std::u32string_view text, double time_base);

}  // namespace vexto::timeparse
