// The shared cached reader as the host calls it, for other image functions
// that read through it with the host's argument list.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::image {

// imread(image_path, imstyle=IMREAD_COLOR, max_retries=3): the memoised
// read-only array, or None. GIL held.
pybind11::object host_imread(pybind11::args args, pybind11::kwargs kwargs);

}  // namespace vexto::image
