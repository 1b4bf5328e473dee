/*
 * Turns four projected corners and the match counts into measurements, a confidence between 0 and
 * 1, and a containment verdict. Shape, match and boundary measures are computed first; the
 * weighted confidence is built from them, and the verdict then applies separate hard limits on top
 * of it. A high confidence alone is therefore not enough. The code keeps no state between calls.
 */
#include "image/crop/crop_geometry.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace vexto::image {
namespace {

// NumPy's mean and population deviation of four values: summed in order.
double mean_of(const std::array<double, 4>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / 4;
}

double std_of(const std::array<double, 4>& v) {
  const double mean = mean_of(v);
  double sum = 0;
  for (double x : v) sum += (x - mean) * (x - mean);
  return std::sqrt(sum / 4);
}

}  // namespace

CropGeometry judge_crop(const std::array<cv::Point, 4>& corners, long long h_big, long long w_big, long long h_small,
                        long long w_small, size_t inliers, size_t good_matches) {
  CropGeometry g;
  const std::vector<cv::Point> polygon(corners.begin(), corners.end());
  const long long big_area = h_big * w_big;
  const long long small_area = h_small * w_small;
  // The area is taken without sign, so the winding of the corners does not matter, but the lobes
  // of a self-crossing outline cancel each other.
  g.projected_area = cv::contourArea(polygon);
  g.area_ratio = big_area > 0 ? g.projected_area / static_cast<double>(big_area) : 0.0;
  g.is_convex = cv::isContourConvex(polygon);

  std::array<double, 4> edges;
  for (int i = 0; i < 4; ++i) {
    const double dx = static_cast<double>(corners[(i + 1) % 4].x) - corners[i].x;
    const double dy = static_cast<double>(corners[(i + 1) % 4].y) - corners[i].y;
    edges[i] = std::sqrt(dx * dx + dy * dy);
  }
  // The small term avoids division by zero when two neighbouring corners coincide; the ratio then
  // becomes huge and fails the limits below.
  g.aspect_ratio = *std::max_element(edges.begin(), edges.end()) / (*std::min_element(edges.begin(), edges.end()) + 1e-06);
  // The corner order makes the edges left, bottom, right, top, hence height and width in turn. A
  // 40 x 80 image projected to 20 x 40 gives four ratios of 0.5 and a consistency value of about
  // 0, the best possible.
  const std::array<long long, 4> ideal = {h_small, w_small, h_small, w_small};
  std::array<double, 4> ratios;
  for (int i = 0; i < 4; ++i) ratios[i] = edges[i] / (static_cast<double>(ideal[i]) + 1e-06);
  g.edge_consistency = std_of(ratios) / (mean_of(ratios) + 1e-06);

  const double k = static_cast<double>(inliers);
  // The added term pulls the ratio slightly down: 15 of 30 lands just under 0.5 and misses the
  // minimum.
  g.inlier_ratio = k / (static_cast<double>(good_matches) + 1e-06);
  g.match_density = small_area > 0 ? k / (static_cast<double>(small_area) / 10000) : 0.0;

  int x_min = corners[0].x, x_max = corners[0].x, y_min = corners[0].y, y_max = corners[0].y;
  for (const cv::Point& p : corners) {
    x_min = std::min(x_min, p.x);
    x_max = std::max(x_max, p.x);
    y_min = std::min(y_min, p.y);
    y_max = std::max(y_max, p.y);
  }
  // A corner exactly on the right or bottom border still counts as inside.
  g.is_fully_inside = x_min >= 0 && y_min >= 0 && x_max <= w_big && y_max <= h_big;
  if (!g.is_fully_inside) {
    // Strips along the whole bounding box: a corner beyond two borders
    // counts twice. Formed in double precision: corners thrown far out by a
    // degenerate homography must not overflow the products.
    double outside = 0;
    const double width = static_cast<double>(x_max) - x_min, height = static_cast<double>(y_max) - y_min;
    if (x_min < 0) outside += -static_cast<double>(x_min) * height;
    if (y_min < 0) outside += -static_cast<double>(y_min) * width;
    if (x_max > w_big) outside += (static_cast<double>(x_max) - w_big) * height;
    if (y_max > h_big) outside += (static_cast<double>(y_max) - h_big) * width;
    g.outside_ratio = outside / (g.projected_area + 1e-06);
  }

  const double inlier_score = std::min(1.0, k / 50.0);
  double geo_score = 0.0;
  if (g.is_convex) geo_score += 0.4;
  // This limit only costs credit, whereas the verdict below refuses at 8. An aspect ratio of 6
  // lowers the confidence by 0.06 and can still pass.
  if (g.aspect_ratio < 5.0) geo_score += 0.3;
  if (g.edge_consistency < 0.5) geo_score += 0.3;
  const double boundary_score = g.is_fully_inside ? 1.0 : std::max(0.0, 1.0 - g.outside_ratio);
  double confidence = 0.0;
  confidence += 0.3 * std::min(1.0, g.inlier_ratio);
  confidence += 0.3 * inlier_score;
  confidence += 0.2 * geo_score;
  confidence += 0.2 * boundary_score;
  g.confidence = confidence;

  const double shortest = *std::min_element(edges.begin(), edges.end());
  // Linear scale: an 8 x 6 projection of a 400 x 300 image gives sqrt(48 / 120000) = 0.02, under
  // the minimum.
  const double scale = small_area > 0 ? std::sqrt(g.projected_area / static_cast<double>(small_area)) : 0.0;
  char reason[96] = "";
  if (shortest < kMinProjectedSide) {
    std::snprintf(reason, sizeof reason, "shortest side %.2f px is under %.0f px", shortest, kMinProjectedSide);
  } else if (scale < kMinProjectedScale) {
    std::snprintf(reason, sizeof reason, "scale %.4f from the small image is under %.2f", scale, kMinProjectedScale);
  }
  g.degenerate = reason;
  g.is_contained = inliers >= kMinInliers && g.inlier_ratio >= kMinInlierRatio && g.confidence >= kMinConfidence &&
                   g.is_convex && g.aspect_ratio < 8.0 && g.degenerate.empty();
  return g;
}

}  // namespace vexto::image
