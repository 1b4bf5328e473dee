#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

#include "core/host_signals.h"
#include "image/common/apart_calls.h"
#include "image/common/median_noise.h"
#include "image/common/numpy_stats.h"
#include "image/typecheck/camera_measures.h"

namespace vexto::image {

namespace {

// A header over part of `img` that does not know its parent, as a NumPy
// slice handed to OpenCV is seen: filters then never read outside it.
cv::Mat isolated_view(const cv::Mat& img, const cv::Rect& r) {
  return cv::Mat(r.height, r.width, img.type(), const_cast<uchar*>(img.ptr(r.y, r.x)), img.step[0]);
}

}  // namespace

void drop_small_components(cv::Mat& binary, double min_area) {
  cv::Mat labels, stats, centroids;
  int n = connected_components_apart(binary, labels, stats, centroids, 8, CV_32S);
  poll_host_signals();
  std::vector<uchar> keep(n, 0);
  bool any_dropped = false;
  for (int i = 1; i < n; ++i) {
    double w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    keep[i] = (w - 1) * (h - 1) >= min_area;
    any_dropped |= !keep[i];
  }
  if (!any_dropped) return;
  for (int r = 0; r < binary.rows; ++r) {
    poll_host_signals();
    uchar* row = binary.ptr<uchar>(r);
    const int* label = labels.ptr<int>(r);
    for (int c = 0; c < binary.cols; ++c)
      if (row[c] && !keep[label[c]]) row[c] = 0;
  }
}

std::array<cv::Rect, 4> quadrants(const cv::Mat& gray) {
  const int h = gray.rows, w = gray.cols, h4 = h / 2, w4 = w / 2;
  return {cv::Rect(0, 0, w4, h4), cv::Rect(w4, 0, w - w4, h4), cv::Rect(0, h4, w4, h - h4),
          cv::Rect(w4, h4, w - w4, h - h4)};
}

int quadrant_keypoints(const cv::Mat& gray, const cv::Rect& quadrant) {
  if (quadrant.area() == 0) return 0;
  try {
    std::vector<cv::KeyPoint> keypoints;
    cv::ORB::create(100)->detect(isolated_view(gray, quadrant), keypoints);
    return static_cast<int>(keypoints.size());
  } catch (const std::exception&) {
    return 0;
  }
}

double normalized_noise(const cv::Mat& gray) {
  double megapixels = static_cast<double>(gray.rows) * gray.cols / 1000000;
  return noise_std(gray) / std::sqrt(megapixels);
}

std::vector<std::vector<cv::Point>> structured_squares(const cv::Mat& gray) {
  constexpr int kMinSize = 8, kMaxSize = 150;
  cv::Mat enhanced, binary;
  // Each stage, and each contour, ends with a poll: on a large noisy page
  // the stages take a second together and the contours number in the tens
  // of thousands.
  cv::createCLAHE(2.0, cv::Size(8, 8))->apply(gray, enhanced);
  poll_host_signals();
  binary = adaptive_threshold_apart(enhanced, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV, 15, 3);
  poll_host_signals();
  cv::morphologyEx(binary, binary, cv::MORPH_OPEN, cv::Mat::ones(2, 2, CV_8U));
  poll_host_signals();
  drop_small_components(binary, kMinSize * kMinSize);
  std::vector<std::vector<cv::Point>> contours, squares;
  find_contours_apart(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  for (auto& contour : contours) {
    poll_host_signals();
    double area = cv::contourArea(contour);
    if (area < kMinSize * kMinSize || area > kMaxSize * kMaxSize) continue;
    cv::RotatedRect rect = cv::minAreaRect(contour);
    double rectangularity = area / (double(rect.size.width) * double(rect.size.height));
    double peri = cv::arcLength(contour, true);
    double circularity = 4 * CV_PI * area / (peri * peri);
    if (!(rectangularity > 0.75 && circularity < 0.7)) continue;
    std::vector<cv::Point> approx;
    cv::approxPolyDP(contour, approx, 0.02 * peri, true);
    if (approx.size() >= 4) squares.push_back(std::move(contour));
  }
  return squares;
}

SquareText text_in_squares(const cv::Mat& gray, const std::vector<std::vector<cv::Point>>& squares) {
  long with_text = 0;
  for (const auto& contour : squares) {
    poll_host_signals();
    cv::Rect box = cv::boundingRect(contour);
    if (box.width < 8 || box.height < 8) continue;
    int margin = std::max(1, std::min(box.width, box.height) / 8);
    cv::Mat roi = gray(cv::Rect(box.x + margin, box.y + margin, box.width - 2 * margin, box.height - 2 * margin));
    cv::Mat dark;
    cv::compare(roi, 80, dark, cv::CMP_LT);
    double black_ratio = cv::countNonZero(dark) / static_cast<double>(roi.total());
    double local_contrast = numpy_std_uint8(roi);
    if (0.05 < black_ratio && black_ratio < 0.4 && local_contrast > 15) ++with_text;
  }
  SquareText result;
  if (with_text > 0) {
    result.has_text = true;
    result.text_ratio = static_cast<double>(with_text) / static_cast<double>(squares.size());
  }
  return result;
}

}  // namespace vexto::image
