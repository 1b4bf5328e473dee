// Host functions of text cleaning and the whitelist that the comparison
// entry also calls.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::similarity {

// The cleaned whitelist text, or None (no path, or a file that cannot be
// read or cleaned: then a warning line).
pybind11::object load_whitelist(pybind11::handle whitelist_path);

// The timing line of the document cleaning.
void print_cleaning_seconds(double seconds);

}  // namespace vexto::similarity
