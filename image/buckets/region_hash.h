// The perceptual hash of one region box of a decoded image.
#pragma once

#include <opencv2/core.hpp>

#include <optional>

#include "image/fingerprint/phash.h"

namespace vexto::image {

// A box (x, y, w, h) as callers give it: a negative corner is moved to 0
// without shrinking the box, and the box is then cut at the right and
// bottom edges. nullopt when nothing of it lies inside the image.
std::optional<cv::Rect> clamp_region_box(long long x, long long y, long long w, long long h, int cols, int rows);

// The hash of the clamped box of a BGR(A) 8-bit image, nullopt for an empty one.
std::optional<PerceptualHash> region_box_hash(const cv::Mat& bgr, long long x, long long y, long long w, long long h);

}  // namespace vexto::image
