// The rotation-invariant uniform local binary pattern with 8 neighbours on
// a circle of radius 1, code for code as scikit-image 0.19's
// local_binary_pattern(image, P=8, R=1, method="uniform") computes it.
#pragma once

#include <opencv2/core.hpp>

namespace vexto::image {

// One code per pixel of a single-channel image (any depth; taken as
// float64): 0 to 8 for a uniform pattern (its number of neighbours at or
// above the centre), 9 otherwise. Neighbours are bilinear samples on the
// circle, 0 outside the image. The result is CV_8U: the codes of the rows
// `rows` of the image (all by default), so bands can run side by side.
cv::Mat uniform_lbp8(const cv::Mat& image, cv::Range rows = cv::Range::all());

}  // namespace vexto::image
