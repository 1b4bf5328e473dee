// Date extraction and duration formatting behind the host module "mydate".
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace vexto {

// The date ("YYYY-MM-DD") at the end of the first time expression in `txt`,
// resolved against `time_base` (seconds since the epoch); "" when there is
// none, when it is a pure duration, or when `txt` is not a str.
std::string getdate(pybind11::handle txt, double time_base);

// Hours:MM:SS, or MM:SS under one hour, with the host's floor division and
// integer-only two-digit fields (a float raises ValueError, a non-number
// TypeError).
pybind11::str seconds_to_hms(pybind11::handle seconds);

}  // namespace vexto
