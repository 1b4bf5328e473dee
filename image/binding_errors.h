// The native functions of vexto_image are wrapped once so that no message
// of the binding layer reaches the host (see binding_errors.cpp).
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::image {

// The native function a wrapper stands for; `function` itself when it is no
// wrapper. Lets identity tests against functions kept at binding time see
// through the wrapping. GIL required.
pybind11::handle native_original(pybind11::handle function);

}  // namespace vexto::image
