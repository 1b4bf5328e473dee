// Host arrays without rows or columns. NumPy gives such an array zero
// strides, so no row layout can be read from it; OpenCV's bindings hand it on
// as an image of that many rows and columns and no pixels, which OpenCV's
// functions then refuse in their own words. Every reader of host images
// takes it here, before any layout check.
#pragma once

#include <pybind11/numpy.h>

#include <opencv2/core.hpp>

namespace vexto::image {

// Whether `array` (two or three axes) has no rows or no columns.
bool holds_no_pixels(const pybind11::array& array);

// The image OpenCV's bindings make of such an array: its rows and columns,
// `type`, no pixels.
cv::Mat no_pixel_image(const pybind11::array& array, int type);

}  // namespace vexto::image
