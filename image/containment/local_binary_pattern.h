// The 8-neighbour local binary pattern of a grey image: each interior pixel
// gets one bit per neighbour at least as bright as itself, clockwise from
// the top-left neighbour (bit 7) to the left one (bit 0). The one-pixel
// border stays 0.
#pragma once

#include <opencv2/core.hpp>

namespace vexto::image {

// For a single-channel image of any depth; the result has its type.
cv::Mat local_binary_pattern(const cv::Mat& gray);

}  // namespace vexto::image
