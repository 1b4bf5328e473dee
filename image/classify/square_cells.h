// Small, nearly rectangular cells of a grey image and whether they hold
// text-like dark marks: the grid evidence of the image-type classifier V7.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "core/json_writer.h"

namespace vexto::image {

struct SquareCell {
  cv::Point2d center;  // mean of the approximated polygon's vertices
  double area = 0;     // contourArea of the contour
  cv::RotatedRect rect;
  std::vector<cv::Point> polygon;  // approxPolyDP of the contour, 2 % of its perimeter
};

struct SquareDetection {
  std::vector<SquareCell> squares;
  std::vector<std::vector<cv::Point>> contours;  // the accepted contours, as found
};

// Cells of the equalised, adaptively thresholded and opened image with an
// area from min_size^2 to max_size^2 that fill their rotated rectangle
// (above 0.75) and are not round (circularity below 0.7), with at least
// four polygon vertices.
SquareDetection detect_square_cells(const cv::Mat& gray, int min_size = 8, int max_size = 150);

struct TextInSquares {
  bool has_text = false;
  Json text_ratio = 0;        // text cells / all contours passed; integer 0 without text
  Json avg_text_density = 0;  // mean dark share of the text cells; integer 0 without text
};

// A cell holds text when its inner part (a margin of min(w, h) // 8, at
// least 1, cut off) has a dark share (below 80) strictly between 0.05 and
// 0.4 and a deviation above 15. `boxes`: the cells' bounding rectangles.
TextInSquares text_in_square_cells(const cv::Mat& gray, const std::vector<cv::Rect>& boxes);

}  // namespace vexto::image
