#include "image/textlines/table_structure.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace vexto::image {

TableEvidence detect_table_structure(const cv::Mat& gray) {
  const int h = gray.rows, w = gray.cols;
  cv::Mat edges, horizontal, vertical;
  cv::Canny(gray, edges, 50, 150, 3);
  cv::morphologyEx(edges, horizontal, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(w / 30, 1)));
  cv::morphologyEx(edges, vertical, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, h / 30)));
  TableEvidence e;
  e.horizontal_pixels = cv::countNonZero(horizontal);
  e.vertical_pixels = cv::countNonZero(vertical);
  std::vector<cv::Vec4i> lines;
  cv::HoughLinesP(edges, lines, 1, CV_PI / 180, 100, std::min(w, h) / 4, 20);
  int h_segments = 0, v_segments = 0;
  for (const cv::Vec4i& l : lines) {
    double angle = std::abs(std::atan2(static_cast<double>(l[3] - l[1]), static_cast<double>(l[2] - l[0])) * 180 / CV_PI);
    if (angle < 10) {
      ++h_segments;
    } else if (angle > 80) {
      ++v_segments;
    }
  }
  e.is_table = (h_segments >= 2 && v_segments >= 2) || (e.horizontal_pixels > 1000 && e.vertical_pixels > 1000);
  return e;
}

ContourMeasures measure_contour(const ContourInput& contour) {
  const double area = contour.area();
  return {area, contour.bounding_rect()};
}

bool is_text_contour(const ContourMeasures& m, const TextContourLimits& l) {
  const double bw = m.box.width, bh = m.box.height;
  if (bw < 6 || bh < 6) return false;
  if (bw > l.max_width || bh > l.max_height) return false;
  if (m.area < 30 || m.area > l.max_area) return false;
  double aspect_ratio = bw / std::max(bh, 1.0);
  if (aspect_ratio < 0.2 || aspect_ratio > 6) return false;
  double fill_ratio = m.area / std::max(bw * bh, 1.0);
  if (fill_ratio < 0.08 || fill_ratio > 0.9) return false;
  // A box long in one direction and thin in the other is a rule line.
  return !((bw > l.long_width && bh < l.thin_height) || (bh > l.long_height && bw < l.thin_width));
}

}  // namespace vexto::image
