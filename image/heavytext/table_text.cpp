/*
 * Counts the dark marks in an image that look like text inside a table cell. detect_text_in_table
 * binarises the image with the marks as foreground, takes out the ruled lines, thickens what is
 * left and passes each contour of at least 20 in area to is_text_in_cell. The order matters: a
 * ruled line left in place would join the marks touching it into one contour.
 */
#include "image/heavytext/table_text.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "core/host_signals.h"
#include "image/common/apart_calls.h"

namespace vexto::image {

cv::Mat remove_table_lines(const cv::Mat& binary) {
  cv::Mat horizontal, vertical, rules, result;
  cv::morphologyEx(binary, horizontal, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(25, 1)),
                   cv::Point(-1, -1), 2);
  cv::morphologyEx(binary, vertical, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, 25)),
                   cv::Point(-1, -1), 2);
  cv::bitwise_or(horizontal, vertical, rules);
  // An opening adds no pixels, so rules lies inside binary and the xor can only clear; text
  // crossing a rule loses the pixels they share.
  cv::bitwise_xor(binary, rules, result);
  return result;
}

bool is_text_in_cell(const ContourInput& contour, double rows, double columns) {
  double area = contour.area();
  double image_area = rows * columns;
  if (area < 30 || area > 0.05 * image_area) return false;
  cv::Rect box = contour.bounding_rect();
  if (box.width < 8 || box.height < 8) return false;
  double aspect_ratio = static_cast<double>(box.width) / box.height;
  if (aspect_ratio < 0.3 || aspect_ratio > 4) return false;
  double fill_ratio = area / (box.width * box.height);
  if (fill_ratio > 0.85 || fill_ratio < 0.05) return false;
  double perimeter = contour.arc_length(true);
  if (perimeter == 0) return false;
  // A circle gives 1, a square about 0.79 and a 4 to 1 bar about 0.50, so compact shapes are
  // refused.
  double circularity = 4 * M_PI * area / (perimeter * perimeter);
  return !(circularity > 0.7);
}

TableText detect_text_in_table(const cv::Mat& image) {
  cv::Mat gray, binary, dilated;
  cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  binary = adaptive_threshold_apart(gray, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV, 11, 2);
  cv::dilate(remove_table_lines(binary), dilated, cv::Mat::ones(2, 2, CV_8U), cv::Point(-1, -1), 1);
  TableText found;
  find_contours_apart(dilated, found.contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  for (const cv::Mat& contour : found.contours) {
    poll_host_signals();
    if (cv::contourArea(contour) < 20) continue;
    if (is_text_in_cell(ContourInput(contour), image.rows, image.cols)) ++found.text_regions;
  }
  return found;
}

}  // namespace vexto::image
