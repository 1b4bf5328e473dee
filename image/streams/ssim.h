// Structural similarity and peak signal-to-noise ratio as scikit-image
// computes them with its defaults (7 x 7 uniform window, K1 = 0.01,
// K2 = 0.03, sample covariances). The formula is kept symmetric so that two
// equal images score exactly 1.0, which callers test with `== 1`.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>

namespace vexto::image {

// Mean SSIM of two images of equal size and channel count (any depth, the
// samples read as float64), channels averaged in their stored order.
// Throws std::invalid_argument when a side is shorter than the window.
double structural_similarity(const cv::Mat& a, const cv::Mat& b, double data_range);

// Mean SSIM of one plane pair of the library's float type, CV_32F (computed
// in single precision, as the library does for float16 and float32
// samples) or CV_64F, with the stabilising constants c1 = (K1 R)^2 and
// c2 = (K2 R)^2. Throws std::invalid_argument when a side is shorter than
// the window.
double plane_ssim(const cv::Mat& x, const cv::Mat& y, double c1, double c2);

// Mean of (a - b)^2 over n samples, squared in their precision and summed
// in float64; n > 0.
double mean_squared_error(const float* a, const float* b, size_t n);
double mean_squared_error(const double* a, const double* b, size_t n);

}  // namespace vexto::image
