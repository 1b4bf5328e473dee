/*
 * Limits a caller's box to the image in 64-bit arithmetic, so the narrowing to int comes after the
 * cuts, and hashes what is left.
 */
#include "image/buckets/region_hash.h"

#include <algorithm>

namespace vexto::image {

std::optional<cv::Rect> clamp_region_box(long long x, long long y, long long w, long long h, int cols, int rows) {
  x = std::max(0LL, x);
  y = std::max(0LL, y);
  // With cols 100, an x of 120 leaves w at -20 or less, which ends as nullopt.
  w = std::min(w, cols - x);
  h = std::min(h, rows - y);
  if (w <= 0 || h <= 0) return std::nullopt;
  return cv::Rect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
}

std::optional<PerceptualHash> region_box_hash(const cv::Mat& bgr, long long x, long long y, long long w,
                                              long long h) {
  std::optional<cv::Rect> box = clamp_region_box(x, y, w, h, bgr.cols, bgr.rows);
  if (!box) return std::nullopt;
  return phash_of_region(bgr, *box);
}

}  // namespace vexto::image
