// Host arrays of the types OpenCV's bindings take, viewed and handed back
// as OpenCV images, and the shape checks the host's tuple unpacking makes.
#pragma once

#include <pybind11/numpy.h>

#include <opencv2/core.hpp>

#include "image/crop/host_opencv.h"

namespace vexto::image {

// Raises the host's ValueError for unpacking `got` values into `expected`.
[[noreturn]] void raise_unpack_error(size_t expected, size_t got);

// (rows, columns) of a host array that must have exactly two axes; raises
// the host's ValueError for unpacking another number of values.
std::pair<int, int> two_axes(const pybind11::array& array);

// A host array read by host_image_view for `input`, bool read as uint8.
cv::Mat typed_view(const pybind11::array& array, OpenCvInput input);

// host_array_of (a new host array holding an image) comes with the crop
// area's host conversions.

}  // namespace vexto::image
