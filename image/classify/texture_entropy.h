// Mean Shannon entropy (bits) of an 8-level grey histogram over square,
// non-overlapping windows: the texture measure of the classifier V7.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "core/json_writer.h"

namespace vexto::image {

// window * log2(window + 1e-07) terms of a window's normalised bin shares,
// one per possible bin count 0 .. window_size^2, taken from the host's
// log2 (whose vector kernels round differently from the C library's).
// Takes the GIL for that one call.
std::vector<double> entropy_terms(int window_size);

// Windows start every window_size pixels while a row and a column remain
// below and to the right of them; the integer 0 when none fits. `gray` is
// 8-bit, or float64 for grey values of any other type.
Json texture_entropy(const cv::Mat& gray, int window_size, const std::vector<double>& terms);

}  // namespace vexto::image
