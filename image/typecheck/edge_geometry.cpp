#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "core/host_signals.h"
#include "image/common/numpy_elementwise.h"
#include "image/common/numpy_histogram.h"
#include "image/common/numpy_stats.h"
#include "image/typecheck/camera_measures.h"

namespace vexto::image {

Json non_hv_ratio(const std::vector<double>& angles) {
  if (angles.size() <= 5) return 0;
  const std::vector<long> counts = numpy_histogram(angles, 36, -90, 90).counts;
  long total = 0;
  for (long c : counts) total += c;
  const double divisor = static_cast<double>(total) + 1e-07;
  // Near horizontal or vertical, then near the two diagonals.
  static constexpr int kAxisBins[] = {16, 17, 18, 19, 34, 35, 0, 1};
  static constexpr int kDiagonalBins[] = {7, 8, 9, 10, 25, 26, 27, 28};
  double h_center = 0, v_center = 0;
  for (int b : kAxisBins) h_center += counts[b] / divisor;
  for (int b : kDiagonalBins) v_center += counts[b] / divisor;
  return 1 - (h_center + v_center);
}

Json angle_deviation(const cv::Mat& edges) {
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(edges, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  std::vector<double> cosines;
  for (const auto& contour : contours) {
    poll_host_signals();  // a noisy edge map has tens of thousands of outlines
    double peri = cv::arcLength(contour, true);
    if (peri < 50) continue;
    std::vector<cv::Point> approx;
    cv::approxPolyDP(contour, approx, 0.02 * peri, true);
    if (approx.size() != 4) continue;
    for (int i = 0; i < 4; ++i) {
      cv::Point p1 = approx[i], p2 = approx[(i + 1) % 4], p3 = approx[(i + 2) % 4];
      cv::Point v1 = p1 - p2, v2 = p3 - p2;
      double norm_product = std::sqrt(double(v1.x) * v1.x + double(v1.y) * v1.y) *
                            std::sqrt(double(v2.x) * v2.x + double(v2.y) * v2.y);
      if (!(norm_product > 0)) continue;
      double dot = static_cast<double>(static_cast<long>(v1.x) * v2.x + static_cast<long>(v1.y) * v2.y);
      cosines.push_back(std::clamp(dot / norm_product, -1.0, 1.0));
    }
  }
  if (cosines.empty()) return 0;
  std::vector<double> corner_angles = numpy_arccos(cosines);
  for (double& a : corner_angles) a = a * 180 / CV_PI;
  return std::abs(numpy_mean(corner_angles) - 90);
}

double white_percentage(const cv::Mat& gray) {
  cv::Mat white;
  cv::compare(gray, 220, white, cv::CMP_GE);
  return cv::countNonZero(white) / static_cast<double>(gray.total());
}

}  // namespace vexto::image
