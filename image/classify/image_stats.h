// Whole-image spreads shared by the image-type classifiers, each equal to
// what NumPy computes for the same arrays.
#pragma once

#include <opencv2/core.hpp>

namespace vexto::image {

// Population variance of the float64 Laplacian of the grey image.
double laplacian_variance(const cv::Mat& gray);

// Population std of channel 1 (saturation) of an 8-bit HSV image.
double saturation_std(const cv::Mat& hsv);

}  // namespace vexto::image
