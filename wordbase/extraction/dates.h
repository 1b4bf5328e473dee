// Dates named in Chinese question text. These run with the GIL held: they
// raise the host's errors for dates out of range.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace vexto::wordbase {

// The host's time.time(): the moment time expressions resolve against.
double host_now();

// The time expressions of `question` as the host's time extractor lists
// them without parsing: dicts with "text", "offset" [begin, end] and "type".
pybind11::list list_time_expressions(std::u32string_view question, double time_base);

// Whole days from the "%Y-%m-%d" date `date1` to today (host strptime
// rules and errors).
long days_since(pybind11::handle date1);

struct WordDate {
  std::string date;  // "%Y-%m-%d" or ""
  std::u32string question;
};

// The one date a question names: its last time expression when that
// resolves to a date, else a span from now in months, weeks or days.
WordDate word_date(std::u32string_view question);

}  // namespace vexto::wordbase
