// Judging a crop match: the quadrilateral the small image's corners project
// to in the big image, the match counts, and from them a confidence and the
// verdict whether the small image is a crop of the big one.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <string>

namespace vexto::image {

inline constexpr size_t kMinInliers = 15;
inline constexpr double kMinInlierRatio = 0.5;
inline constexpr double kMinConfidence = 0.6;
// A projection this small is a homography that collapsed the small image,
// not a crop: its shortest side in pixels of the big image, and its linear
// scale from the small image (square root of the area ratio).
inline constexpr double kMinProjectedSide = 4.0;
inline constexpr double kMinProjectedScale = 0.05;

struct CropGeometry {
  double projected_area = 0;
  double area_ratio = 0;
  bool is_convex = false;
  double aspect_ratio = 0;
  double edge_consistency = 0;
  double inlier_ratio = 0;
  double match_density = 0;
  bool is_fully_inside = false;
  double outside_ratio = 0;
  double confidence = 0;
  bool is_contained = false;
  // Why a projection was judged degenerate (and so not a containment);
  // empty when it was not.
  std::string degenerate;
};

// `corners`: top left, bottom left, bottom right and top right corner of
// the small image (height h_small, width w_small) in the big image (h_big,
// w_big); `inliers` of `good_matches` survived the homography.
CropGeometry judge_crop(const std::array<cv::Point, 4>& corners, long long h_big, long long w_big, long long h_small,
                        long long w_small, size_t inliers, size_t good_matches);

}  // namespace vexto::image
