// Short text ids of notices: base-63 digits over the module's `digits`.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::wordbase {

// id2short(i) with the host's arithmetic on `i`.
pybind11::str id2short(pybind11::handle i);

}  // namespace vexto::wordbase
