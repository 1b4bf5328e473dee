// Long straight rule lines of a thresholded image: near-horizontal and
// near-vertical probabilistic Hough segments, whether they share one
// direction and whether they form a grid.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace vexto::image {

struct ParallelLines {
  // The accepted segments (angle below 10 or above 80 degrees), in Hough
  // order; fewer than 5 count as none, and everything below stays unset.
  std::vector<cv::Vec4i> lines;
  bool has_parallel_lines = false;  // the angles' population std is below 10
  double avg_angle = 0;             // NumPy's mean of the angles, when parallel
  bool has_grid = false;            // at least 3 horizontal and 3 vertical segments
};

// `binary` is a single-channel 8-bit image; segments of at least
// `min_line_length` pixels (a quarter of the longer side) with gaps of at
// most 10 are sought. Takes the GIL for NumPy's arctan2.
ParallelLines find_parallel_lines(const cv::Mat& binary, double min_line_length);

}  // namespace vexto::image
