// Host values as the factor pipeline handles them: truth, membership,
// addition and text form by the host's own rules, and operator lines. All
// need the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <source_location>
#include <string>

namespace vexto::page {

bool host_truth(pybind11::handle value);

// `key in container`.
bool host_contains(pybind11::handle container, pybind11::handle key);

// str(value) as UTF-8 (lone surrogates kept).
std::string host_text(pybind11::handle value);

// `a + b`, failing as the host fails (a non-text added to a text).
pybind11::object host_add(pybind11::handle a, pybind11::handle b);

// The context, then the text form of each part, separated by blanks.
void operator_line(std::initializer_list<pybind11::handle> parts, bool flush = false,
                   std::source_location where = std::source_location::current());

}  // namespace vexto::page
