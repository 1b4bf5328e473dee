// The working copy an image's keypoints are detected on: its longer side
// bounded, the size truncated as the host's int() truncates.
#pragma once

#include <opencv2/core.hpp>

#include <utility>

namespace vexto::image {

// (image, scale): `img` itself and 1.0 when its longer side is at most
// `max_size`; else a copy shrunk with area interpolation by `scale` < 1.
// Throws cv::Exception when a side would shrink to 0 pixels.
std::pair<cv::Mat, double> resize_if_needed(const cv::Mat& img, double max_size);

}  // namespace vexto::image
