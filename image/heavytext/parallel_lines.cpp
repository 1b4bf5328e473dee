/*
 * Finds straight segments in a binary image, keeps those within 10 degrees of an axis and derives
 * a common direction and a grid flag from them. With fewer than five kept segments the result
 * stays at its defaults.
 */
#include "image/heavytext/parallel_lines.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>

#include "image/common/numpy_elementwise.h"
#include "image/common/numpy_stats.h"

namespace vexto::image {

ParallelLines find_parallel_lines(const cv::Mat& binary, double min_line_length) {
  std::vector<cv::Vec4i> segments;
  cv::HoughLinesP(binary, segments, 1, CV_PI / 180, 50, min_line_length, 10);
  ParallelLines found;
  if (segments.empty()) return found;
  // Inclination from 0 (horizontal) to 90 (vertical), whichever way the
  // segment runs; a segment within one pixel column is exactly 90.
  std::vector<double> dy, dx;
  for (const cv::Vec4i& s : segments) {
    dy.push_back(std::abs(s[3] - s[1]));
    dx.push_back(std::abs(s[2] - s[0]));
  }
  const std::vector<double> slopes = numpy_arctan2(dy, dx);
  std::vector<double> angles;
  std::vector<cv::Vec4i> accepted;
  for (size_t i = 0; i < segments.size(); ++i) {
    const double angle = dx[i] < 1 ? 90.0 : slopes[i] * 180 / CV_PI;
    if (angle < 10 || angle > 80) {
      angles.push_back(angle);
      accepted.push_back(segments[i]);
    }
  }
  if (accepted.size() < 5) return found;
  // Angles split evenly between 0 and 90 have a std of 45, so a balanced grid is not reported as
  // parallel.
  if (numpy_std(angles) < 10) {
    found.has_parallel_lines = true;
    found.avg_angle = numpy_mean(angles);
  }
  int horizontal = 0, vertical = 0;
  for (const cv::Vec4i& s : accepted) {
    const int w = std::abs(s[2] - s[0]), h = std::abs(s[3] - s[1]);
    // Counting compares extents, not angles: a segment spanning 200 by 10 pixels is horizontal.
    if (w > h) ++horizontal;
    if (h > w) ++vertical;
  }
  found.has_grid = horizontal >= 3 && vertical >= 3;
  found.lines = std::move(accepted);
  return found;
}

}  // namespace vexto::image
