/*
 * Renders a text-line result onto a white canvas sized from the extent of the points. The smallest
 * x and y fix two offsets, and every coordinate passes through the same shift and truncation, so
 * points and lines stay aligned. Drawing order decides what stays visible: grey points first, then
 * each line with its points, strokes, end marks and label, and last the title, legend and
 * statistics over everything.
 */
#include "image/textlines/line_drawing.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <string>

#include "core/host_signals.h"

namespace vexto::image {

namespace {

// Blank pixels on each side of the points' bounding box; a line's extended ends may reach into it.
constexpr int kMargin = 50;

// Picked by line index modulo 6, so the seventh line repeats the first colour.
const std::array<cv::Scalar, 6> kColors = {cv::Scalar(255, 0, 0), cv::Scalar(0, 255, 0), cv::Scalar(0, 0, 255),
                                           cv::Scalar(0, 255, 255), cv::Scalar(255, 0, 255), cv::Scalar(255, 255, 0)};

// A coordinate on the canvas: truncated toward zero after the offset is added.
int canvas(double v, double offset) { return static_cast<int>(v + offset); }

}  // namespace

cv::Mat draw_text_lines(const LineAxis& axis, const std::vector<PointXY>& points, const std::vector<DrawnLine>& lines) {
  double x_min = points[0].first, x_max = x_min, y_min = points[0].second, y_max = y_min;
  for (const auto& [x, y] : points) {
    x_min = std::min(x_min, x);
    x_max = std::max(x_max, x);
    y_min = std::min(y_min, y);
    y_max = std::max(y_max, y);
  }
  // x from 10 to 210 gives a width of 200 + 100 = 300; a single point still gets a 100 by 100
  // canvas.
  int width = static_cast<int>(x_max - x_min + 2 * kMargin), height = static_cast<int>(y_max - y_min + 2 * kMargin);
  cv::Mat img(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
  // Maps the smallest coordinate to 50: with x_min 12.5 the offset is 37.5, and x 20.9 lands on
  // pixel 58.
  double offset_x = kMargin - x_min, offset_y = kMargin - y_min;
  auto at = [&](const PointXY& p) { return cv::Point(canvas(p.first, offset_x), canvas(p.second, offset_y)); };

  for (const PointXY& p : points) {
    poll_host_signals();
    cv::circle(img, at(p), 2, cv::Scalar(200, 200, 200), -1);
  }
  // Grouping by column 1 (y) means the lines run horizontally.
  bool rows = axis.across_column == 1;
  // A point of the line: `along` on the running axis at the line's position.
  auto on_line = [&](int along, int across) { return rows ? cv::Point(along, across) : cv::Point(across, along); };
  // Must be swapped together with `on_line`, since a line stores its values as along and across,
  // not as x and y.
  double along_offset = rows ? offset_x : offset_y, across_offset = rows ? offset_y : offset_x;
  for (size_t i = 0; i < lines.size(); ++i) {
    const DrawnLine& line = lines[i];
    cv::Scalar color = kColors[i % kColors.size()];
    for (const PointXY& p : line.points) {
      poll_host_signals();
      // Radius 3 covers the grey dot of radius 2 already drawn at the same place.
      cv::circle(img, at(p), 3, color, -1);
    }
    int position = canvas(line.position, across_offset);
    int start_ext = canvas(line.start_extended, along_offset), end_ext = canvas(line.end_extended, along_offset);
    // Thin strokes mark the extensions and a thick one the line's own span, drawn last so that it
    // covers the joints.
    if (line.is_extended) {
      int start = canvas(line.start, along_offset), end = canvas(line.end, along_offset);
      cv::line(img, on_line(start_ext, position), on_line(start, position), color, 1, cv::LINE_4);
      cv::line(img, on_line(end, position), on_line(end_ext, position), color, 1, cv::LINE_4);
      cv::line(img, on_line(start, position), on_line(end, position), color, 2);
    } else {
      cv::line(img, on_line(start_ext, position), on_line(end_ext, position), color, 2);
    }
    cv::circle(img, on_line(start_ext, position), 4, color, -1);
    cv::circle(img, on_line(end_ext, position), 4, color, -1);
    // A column's label sits above its start only if it stays below the top margin: start 60 gives
    // y 57, but start 53 gives 50, which is not above 50, so the label moves down to 68.
    cv::Point label = rows ? cv::Point(start_ext + 5, position - 3)
                           : cv::Point(position + 5, start_ext - 3 > kMargin ? start_ext - 3 : start_ext + 15);
    std::string name = "L";
    name += std::to_string(i + 1);
    cv::putText(img, name, label, cv::FONT_HERSHEY_SIMPLEX, 0.5, color, 1);
  }
  cv::putText(img, axis.title, cv::Point(10, 30), cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 2);
  cv::putText(img, "Legend:", cv::Point(10, 60), cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0, 0, 0), 1);
  // Baselines are 18 pixels apart: 80, 98, 116.
  for (size_t j = 0; j < axis.legend.size(); ++j) {
    cv::putText(img, axis.legend[j], cv::Point(20, 80 + 18 * static_cast<int>(j)), cv::FONT_HERSHEY_SIMPLEX, 0.4,
                cv::Scalar(80, 80, 80), 1);
  }
  std::string stats = "Total points: " + std::to_string(points.size()) + axis.stats_separator +
                      std::to_string(lines.size());
  cv::putText(img, stats, cv::Point(10, height - 10), cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(100, 100, 100), 1);
  return img;
}

}  // namespace vexto::image
