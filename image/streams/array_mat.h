// Host arrays and OpenCV images: 8-bit and float64 host arrays as images,
// and copies of results and scores back to the host.
#pragma once

#include <pybind11/numpy.h>

#include <opencv2/core.hpp>

#include "image/common/host_image.h"

namespace vexto::image {

// An 8-bit (or float64) host array of two axes, or three with the channels
// last (at most 4), read by host_image_view for `input`; invalid_argument
// for other element types.
cv::Mat mat_view(const pybind11::array& array, OpenCvInput input);

// A new host array holding a copy of `image`.
pybind11::array host_array_copy(const cv::Mat& image);

// A score as the host's array library gives its scalar results: a float64.
pybind11::object host_float64(double value);

}  // namespace vexto::image
