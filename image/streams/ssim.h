// Structural similarity and peak signal-to-noise ratio as scikit-image
// computes them with its defaults (7 x 7 uniform window, K1 = 0.01,
// K2 = 0.03, sample covariances). The formula is kept symmetric so that two
// equal images score exactly 1.0, which callers test with `== 1`.
#pragma once

#include <opencv2/core.hpp>

namespace vexto::image {

// Mean SSIM of two images of equal size and channel count (any depth),
// channels averaged in their stored order. Throws std::invalid_argument when
// a side is shorter than the window.
double structural_similarity(const cv::Mat& a, const cv::Mat& b, double data_range);

// 10 log10(data_range^2 / mean squared error); infinity for equal images.
double peak_signal_noise_ratio(const cv::Mat& a, const cv::Mat& b, double data_range);

}  // namespace vexto::image
