#include "diagnostics/time_parser.h"

#include <cmath>
#include <ctime>

#include "diagnostics/timeparse/parser.h"

namespace vexto::timeparse {
namespace {

using detail::Date;
using detail::Normalize;
using detail::Parser;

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

