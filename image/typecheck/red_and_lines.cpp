#include <opencv2/imgproc.hpp>

#include <cmath>

#include "core/host_signals.h"
#include "core/thread_pool.h"
#include "image/common/numpy_elementwise.h"
#include "image/common/owned_mat.h"
#include "image/typecheck/camera_measures.h"

namespace vexto::image {

cv::Mat red_mask(const cv::Mat& hsv) {
  cv::Mat low, high, mask;
  cv::inRange(hsv, cv::Scalar(0, 50, 50), cv::Scalar(10, 255, 255), low);
  cv::inRange(hsv, cv::Scalar(170, 50, 50), cv::Scalar(180, 255, 255), high);
  cv::bitwise_or(low, high, mask);
  return mask;
}

RedShare measure_red(const cv::Mat& hsv) {
  const cv::Mat red_mask = image::red_mask(hsv);
  double area = static_cast<double>(red_mask.total());
  RedShare red;
  red.red_ratio = cv::countNonZero(red_mask) / area;
  if (red.red_ratio > 0.01) {
    cv::Mat closed;
    cv::morphologyEx(red_mask, closed, cv::MORPH_CLOSE, cv::Mat::ones(5, 5, CV_8U));
    poll_host_signals();
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(closed, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    poll_host_signals();
    double max_area = 0;
    for (const auto& c : contours) max_area = std::max(max_area, cv::contourArea(c));
    red.red_area_ratio = area > 0 ? Json(max_area / area) : Json(0);
  }
  return red;
}

bool is_red_seal(const RedShare& red) {
  return red.red_ratio > 0.15 && red.red_area_ratio.get<double>() > 0.001;
}

std::vector<double> line_angles(const cv::Mat& edges) { return hough_angles(edges, 80, 0.05); }

std::vector<double> hough_angles(const cv::Mat& edges, int threshold, double min_length_share) {
  double min_length = std::min(edges.cols, edges.rows) * min_length_share;
  // One call that cannot be polled: on a dense edge map (a noisy page) it
  // runs for seconds, so it runs apart and an interrupt leaves it behind.
  const cv::Mat own = owned_mat(edges);
  const std::vector<cv::Vec4i> lines = call_interruptibly([own, threshold, min_length] {
    std::vector<cv::Vec4i> found;
    cv::HoughLinesP(own, found, 1, CV_PI / 180, threshold, min_length, 10);
    return found;
  });
  std::vector<double> dy, dx;
  for (const cv::Vec4i& l : lines) {
    dy.push_back(l[3] - l[1]);
    dx.push_back(l[2] - l[0]);
  }
  std::vector<double> angles = numpy_arctan2(dy, dx);
  for (double& a : angles) a = a * 180 / CV_PI;
  return angles;
}

}  // namespace vexto::image
