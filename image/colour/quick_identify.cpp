// The enhanced quick identification: finder-pattern contours, red share in
// HSV, a circle in the edge map, closeness to black and white.
#include <opencv2/imgproc.hpp>

#include <cmath>

#include "image/colour/colour_classifiers.h"
#include "image/common/apart_calls.h"

namespace vexto::image {

namespace {

double hsv_red_share(const cv::Mat& bgr) {
  cv::Mat hsv, low, high, red;
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  cv::inRange(hsv, cv::Scalar(0, 50, 50), cv::Scalar(10, 255, 255), low);
  cv::inRange(hsv, cv::Scalar(170, 50, 50), cv::Scalar(180, 255, 255), high);
  cv::bitwise_or(low, high, red);
  return cv::countNonZero(red) / static_cast<double>(red.total());
}

// Contours of moderate area whose circularity lies between a circle's and
// a thin bar's, as the square finder marks of a QR code have.
int finder_like_contours(const cv::Mat& binary) {
  std::vector<std::vector<cv::Point>> contours;
  find_contours_apart(binary, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  int count = 0;
  for (const auto& contour : contours) {
    const double area = cv::contourArea(contour);
    if (!(100 < area && area < 5000)) continue;
    const double perimeter = cv::arcLength(contour, true);
    if (!(perimeter > 0)) continue;
    const double circularity = ((4 * CV_PI) * area) / (perimeter * perimeter);
    if (0.6 < circularity && circularity < 0.9) ++count;
  }
  return count;
}

}  // namespace

std::string quick_identify_enhanced(const cv::Mat& bgr) {
  cv::Mat gray, binary;
  cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
  const double red_ratio = hsv_red_share(bgr);
  cv::threshold(gray, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  // |gray - binary| holds whole numbers, so its double sum is exact.
  cv::Mat diff;
  cv::absdiff(gray, binary, diff);
  const double binary_ratio = 1 - (cv::sum(diff)[0] / static_cast<double>(diff.total())) / 255;
  const int finders = finder_like_contours(binary);
  cv::Mat edges;
  cv::Canny(gray, edges, 50, 150);
  std::vector<cv::Vec3f> circles;
  cv::HoughCircles(edges, circles, cv::HOUGH_GRADIENT, 1, 50, 50, 30, 10, 200);
  const bool has_circle = !circles.empty();

  if (finders >= 2) return "二维码";
  if (red_ratio > 0.03 && has_circle) return "印章图像";
  if (red_ratio > 0.05) return "印章图像（红色区域）";
  if (binary_ratio > 0.75) return "文本扫描件";
  return "其他类型";
}

}  // namespace vexto::image
