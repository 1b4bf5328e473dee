// The image-type check V6 as the host calls it, for other image functions
// that report its verdict.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::image {

// robust_camera_check_v6(image_path): the five-value result; writes the
// ".check" side file for every verdict of the chain. Raises as the check
// raises. GIL held; released while the image is measured.
pybind11::tuple camera_check_v6_for_host(const pybind11::object& image_path);

}  // namespace vexto::image
