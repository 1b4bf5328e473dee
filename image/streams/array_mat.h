// Host arrays and OpenCV images: views of 8-bit host arrays, and copies of
// results and scores back to the host.
#pragma once

#include <pybind11/numpy.h>

#include <opencv2/core.hpp>

namespace vexto::image {

// A view of a C-contiguous or row-strided 8-bit (or float64) host array of
// two axes, or three with the channels last (at most 4). The array must
// outlive the view.
cv::Mat mat_view(const pybind11::array& array);

// A new host array holding a copy of `image`.
pybind11::array host_array_copy(const cv::Mat& image);

// A score as the host's array library gives its scalar results: a float64.
pybind11::object host_float64(double value);

}  // namespace vexto::image
