/*
 * Resolves dates and spans named in Chinese text to ISO dates, and counts the days from a given
 * date to today. word_date resolves the last time expression found, and tries month, week and day
 * spans counted from today() only when that yields no date. Span counts stay host integers until
 * their range is checked, and a value out of range goes to Python's datetime, which raises the
 * error. Callers hold the GIL throughout; only the time-expression search gives it up.
 */
#include "wordbase/extraction/dates.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string_view>

#include "core/host_gil.h"
#include "core/host_number.h"
#include "core/host_text.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "diagnostics/date_helpers.h"
#include "diagnostics/time_parser.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

using u32v = std::u32string_view;
namespace chr = std::chrono;

struct LocalDate {
  int year, month, day;
};

// tm counts years from 1900 and months from 0, hence the two shifts. localtime_r fills the
// caller's buffer, so threads share no static result.
LocalDate today() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

chr::sys_days to_days(const LocalDate& d) {
  return chr::year{d.year} / chr::month{static_cast<unsigned>(d.month)} / chr::day{static_cast<unsigned>(d.day)};
}

std::string format_date(const LocalDate& d) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buffer;
}

// Expects a month from 1 to 12. Leap years come from the calendar type: February gives 29 for 2024
// and 28 for 2023.
int days_in_month(int year, int month) {
  return static_cast<int>(static_cast<unsigned>(
      (chr::year{year} / chr::month{static_cast<unsigned>(month)} / chr::last).day()));
}

// The count of a span as a host int (it may be any length; past the host's
// digit limit the host's ValueError).
py::int_ span_count(u32v digits) {
  std::string ascii;
  // Each digit is rewritten by its decimal value as an ASCII character, the form PyLong_FromString
  // reads.
  for (char32_t c : digits) ascii.push_back(static_cast<char>('0' + decimal_digit_value(c)));
  PyObject* count = PyLong_FromString(ascii.c_str(), nullptr, 10);
  if (count == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::int_>(count);
}

// Lets the host's datetime do the arithmetic that leaves its range, so the
// caller gets the host's own error class and text.
[[noreturn]] void raise_host_date_error(const char* what, const py::object& argument, const LocalDate& t) {
  py::module_ datetime = py::module_::import("datetime");
  // The host call in either branch is what throws: date(10000, 1, 1) raises ValueError, and a sum
  // past year 9999 raises OverflowError.
  if (std::string_view(what) == "year") {
    datetime.attr("date")(argument, 1, 1);
  } else {
    datetime.attr("date")(t.year, t.month, t.day) + datetime.attr("timedelta")(py::arg("days") = argument);
  }
  // Reached only if the host call returned; throwing here keeps the [[noreturn]] promise.
  throw std::logic_error("the host accepted a date beyond its range");
}

// Today plus `months` months: the day kept, or the last of a shorter month.
std::string months_from_today(const py::int_& months) {
  LocalDate t = today();
  // Worked case: 15 months from 2024-11-30 give divmod (1, 3), so year 2025 and month 14, which
  // wraps to February 2026, where day 30 is cut to 28.
  PyObject* pair = PyNumber_Divmod(months.ptr(), py::int_(12).ptr());
  if (pair == nullptr) throw py::error_already_set();
  py::tuple div_mod = py::reinterpret_steal<py::tuple>(pair);
  py::object year = py::int_(t.year) + div_mod[0];
  int month = t.month + div_mod[1].cast<int>();
  // The remainder is at most 11, so the month is at most 23 and one wrap is enough.
  if (month > 12) {
    year = year + py::int_(1);
    month -= 12;
  }
  // Compared as host integers, because a very large year would already fail in the cast to int
  // below.
  if (year > py::int_(9999)) raise_host_date_error("year", year, t);
  LocalDate d{year.cast<int>(), month, 0};
  d.day = std::min(days_in_month(d.year, d.month), t.day);
  return format_date(d);
}

std::string days_from_today(const py::int_& days) {
  LocalDate t = today();
  static const chr::sys_days kLastDay = chr::year{9999} / chr::December / chr::day{31};
  // The limit is the number of days left until 9999-12-31, the last date Python can hold. Checking
  // it first keeps the cast to long and the calendar sum in range.
  if (days > py::int_((kLastDay - to_days(t)).count())) raise_host_date_error("days", days, t);
  chr::year_month_day d{to_days(t) + chr::days{days.cast<long>()}};
  return format_date({static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                      static_cast<int>(static_cast<unsigned>(d.day()))});
}

}  // namespace

double host_now() { return py::module_::import("time").attr("time")().cast<double>(); }

py::list list_time_expressions(std::u32string_view question, double time_base) {
  std::vector<timeparse::TimeExpression> found;
  {
    vexto::HostGilRelease nogil;
    found = timeparse::find_time_expressions(question, time_base);
  }
  py::list out;
  for (const auto& e : found) {
    // The offsets are half open and count characters of the question, so [3, 5] in the entry means
    // the two characters at 3 and 4.
    u32v text = question.substr(e.begin, e.end - e.begin);
    py::dict entry;
    entry["text"] = to_py(text);
    py::list offset;
    offset.append(e.begin);
    offset.append(e.end);
    entry["offset"] = offset;
    entry["type"] = e.type;
    out.append(entry);
  }
  return out;
}

long days_since(py::handle date1) {
  if (!PyUnicode_Check(date1.ptr())) {
    throw py::type_error(std::string("strptime() argument 1 must be str, not ") + Py_TYPE(date1.ptr())->tp_name);
  }
  // Two-digit alternatives stand before one-digit ones, so "2024-1-15" reads day 15 rather than
  // day 1 with "5" left over. The last alternative accepts a day padded with a space.
  static const Regex kFormat(
      u32v(U"(\\d\\d\\d\\d)-(1[0-2]|0[1-9]|[1-9])-(3[01]|[12]\\d|0[1-9]|[1-9]| [1-9])"), Regex::kIgnoreCase);
  std::u32string text = to_u32(date1);
  std::optional<Regex::Match> m = kFormat.match(text);
  // It throws on every call, so code after a failed check never runs and m can be dereferenced
  // below.
  auto fail = [](const std::string& message) { throw py::value_error(message); };
  if (!m) {
    fail("time data " + py::repr(date1).cast<std::string>() + " does not match format '%Y-%m-%d'");
  }
  // "2024-01-311" matches up to "31" and is rejected here for the remaining "1".
  if (static_cast<size_t>(m->end()) != text.size()) {
    fail("unconverted data remains: " + u32_to_utf8(u32v(text).substr(static_cast<size_t>(m->end()))));
  }
  auto number = [&](size_t group) {
    int v = 0;
    for (char32_t c : m->group(text, group)) {
      // Only the space-padded day can contain a space; " 5" gives 5.
      if (c != U' ') v = v * 10 + decimal_digit_value(c);
    }
    return v;
  };
  LocalDate d{number(1), number(2), number(3)};
  // Four digits also admit "0000", a year Python's date does not have.
  if (d.year < 1) fail("year " + std::to_string(d.year) + " is out of range");
  if (d.day > days_in_month(d.year, d.month)) fail("day is out of range for month");
  // Past dates give a positive count and future ones a negative: with today 2024-03-01,
  // "2024-02-28" gives 2.
  return static_cast<long>((to_days(today()) - to_days(d)).count());
}

WordDate word_date(std::u32string_view question) {
  WordDate out;
  out.question = std::u32string(question);
  // The extractor and getdate read the host's time.time; the spans below
  // count from the local date, as the host's datetime.now does.
  double now = host_now();
  py::list found = list_time_expressions(question, now);
  if (!found.empty()) {
    std::u32string last = to_u32(found[found.size() - 1]["text"]);
    // Commas are dropped only for getdate. The original spelling stays in `last`, since the
    // removal below has to find it in the question.
    std::u32string no_commas;
    for (char32_t c : last) {
      if (c != U',') no_commas.push_back(c);
    }
    out.date = getdate(to_py(no_commas), now);
    // The test for an empty `last` also keeps the loop below finite: an empty prefix always
    // matches and would advance p by 0.
    if (!out.date.empty() && !last.empty()) {
      std::u32string kept;
      for (size_t p = 0; p < out.question.size();) {
        // Every occurrence of the text is cut, not just the one at the found offset: "明天或明天"
        // becomes "或".
        if (u32v(out.question).substr(p).starts_with(last)) {
          p += last.size();
        } else {
          kept.push_back(out.question[p++]);
        }
      }
      out.question = kept;
    }
  }
  if (out.date.empty()) {
    // Later patterns win; every pattern that matched is cut out.
    static const Regex kMonths(u32v(U"(?P<date>(\\d+))(\\s*)(月|个月)"));
    static const Regex kWeeks(u32v(U"(?P<date>(\\d+))(\\s*)(周)"));
    static const Regex kDays(u32v(U"(?P<date>(\\d+))(\\s*)(天)"));
    struct Span {
      const Regex* pattern;
      int days_per_unit;  // 0: calendar months
    };
    // No break after a hit: "3个月2周" first sets a date three months ahead, then replaces it with
    // one 14 days ahead, and both spans leave the question.
    for (const Span& span : {Span{&kMonths, 0}, Span{&kWeeks, 7}, Span{&kDays, 1}}) {
      std::optional<Regex::Match> m = span.pattern->search(out.question);
      if (!m) continue;
      // The count is read from the text the match was made on, so it must come before sub rewrites
      // the question.
      py::int_ count = span_count(m->group(out.question, 1));
      out.date = span.days_per_unit == 0 ? months_from_today(count)
                                         : days_from_today(py::int_(count * py::int_(span.days_per_unit)));
      out.question = span.pattern->sub(out.question, u32v());
    }
  }
  return out;
}

}  // namespace vexto::wordbase
