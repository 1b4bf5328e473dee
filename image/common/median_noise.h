// The noise measure of the image-type checks: how far a grey image strays
// from its own 3 x 3 median.
#pragma once

#include <opencv2/core.hpp>

namespace vexto::image {

// Population std of the grey image minus its 3 x 3 median, in float32 as
// NumPy computes it for the float32 difference.
float noise_std(const cv::Mat& gray);

}  // namespace vexto::image
