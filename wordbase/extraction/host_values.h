// Results of the extraction passes as host values.
#pragma once

#include <pybind11/pybind11.h>

#include "wordbase/extraction/question_text.h"

namespace vexto::wordbase {

inline pybind11::object host_number(const HostNumber& n) {
  if (n.is_float) return pybind11::float_(n.value);
  return pybind11::int_(static_cast<long long>(n.value));
}

}  // namespace vexto::wordbase
