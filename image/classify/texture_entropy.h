// Mean Shannon entropy (bits) of an 8-level grey histogram over square,
// non-overlapping windows: the texture measure of the classifiers V7 and
// V11.
#pragma once

#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>

#include <vector>

#include "core/json_writer.h"

namespace vexto::image {

// hist * log2(hist + 1e-07) of a window's normalised bin shares, one term per
// possible bin count 0 .. window_size^2 of a full window, taken from the
// host's log2 (whose vector kernels round differently from the C
// library's). Takes the GIL for that one call.
std::vector<double> entropy_terms(int window_size);

// Windows start every window_size pixels while a row and a column remain
// below and to the right of them; the integer 0 when none fits. `gray` is
// 8-bit single-channel.
Json texture_entropy(const cv::Mat& gray, int window_size, const std::vector<double>& terms);

// calculate_texture_entropy(gray_img, window_size) as the host's code runs
// it on any host value: `h, w = gray_img.shape`, the window ranges of the
// host's range(), and NumPy's histogram(window, bins=8, range=(0, 256)) of
// each window. Arrays of integers and of 16-, 32- and 64-bit floats are
// binned natively as that histogram bins them (values outside 0..256, NaN
// and infinities in no bin); any other value has its windows binned by the
// host's NumPy, with its warnings and errors. GIL held.
Json host_texture_entropy(const pybind11::object& gray_img, const pybind11::object& window_size);

}  // namespace vexto::image
