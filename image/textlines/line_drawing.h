// The debug picture of a text-line extraction: every point in grey, each
// line in its colour with its span, extension, end marks and label, then
// title, legend and statistics.
#pragma once

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

#include "image/textlines/line_axis.h"

namespace vexto::image {

using PointXY = std::pair<double, double>;

struct DrawnLine {
  double position;                      // across the axis
  double start_extended, end_extended;  // along the axis
  bool is_extended;
  double start, end;                    // read only when extended
  std::vector<PointXY> points;
};

// The picture for `points` (at least one) and `lines`, as the host's drawing
// code makes it. Needs no GIL.
cv::Mat draw_text_lines(const LineAxis& axis, const std::vector<PointXY>& points, const std::vector<DrawnLine>& lines);

}  // namespace vexto::image
