// Pillow's grey conversion and its LANCZOS ("antialias") resize of 8-bit grey
// images, reproduced exactly: the perceptual hash is defined on their output.
#pragma once

#include <opencv2/core.hpp>

namespace vexto::image {

// Resizes an 8-bit single-channel image to `width` x `height` as Pillow's
// resize(..., LANCZOS) does for mode "L" (separable, fixed-point, horizontal
// pass first).
cv::Mat pillow_lanczos_resize(const cv::Mat& grey, int width, int height);

}  // namespace vexto::image
