#include "image/classify/square_cells.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "core/host_signals.h"
#include "image/common/apart_calls.h"
#include "image/common/numpy_stats.h"
#include "image/typecheck/camera_measures.h"

namespace vexto::image {

namespace {

// [start, stop) of a step-1 slice of an axis of length n, as the host's
// array indexing resolves it (negative bounds count from the end).
cv::Range slice(int start, int stop, int n) {
  auto resolve = [n](int i) { return i < 0 ? std::max(0, i + n) : std::min(i, n); };
  const int a = resolve(start), b = resolve(stop);
  return cv::Range(a, std::max(a, b));
}

cv::Point2d vertex_mean(const std::vector<cv::Point>& approx) {
  long long sx = 0, sy = 0;
  for (const cv::Point& p : approx) {
    sx += p.x;
    sy += p.y;
  }
  const double n = static_cast<double>(approx.size());
  return {static_cast<double>(sx) / n, static_cast<double>(sy) / n};
}

}  // namespace

SquareDetection detect_square_cells(const cv::Mat& gray, int min_size, int max_size) {
  cv::Mat enhanced, binary;
  // OpenCV's equaliser never returns for an image with rows but no columns
  // (or the reverse); one with neither it answers with nothing, after its
  // type check, and the threshold then refuses that. Every image without
  // pixels takes the second course.
  cv::createCLAHE(2.0, cv::Size(8, 8))->apply(gray.empty() ? cv::Mat(0, 0, gray.type()) : gray, enhanced);
  binary = adaptive_threshold_apart(enhanced, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV, 15, 3);
  cv::morphologyEx(binary, binary, cv::MORPH_OPEN, cv::Mat::ones(2, 2, CV_8U));
  const double min_area = double(min_size) * min_size, max_area = double(max_size) * max_size;
  drop_small_components(binary, min_area);
  std::vector<std::vector<cv::Point>> contours;
  find_contours_apart(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  SquareDetection found;
  for (auto& contour : contours) {
    const double area = cv::contourArea(contour);
    if (area < min_area || area > max_area) continue;
    const cv::RotatedRect rect = cv::minAreaRect(contour);
    const double rect_area = double(rect.size.width) * double(rect.size.height);
    if (rect_area == 0) continue;
    const double rectangularity = area / rect_area;
    const double peri = cv::arcLength(contour, true);
    if (peri == 0) continue;
    const double circularity = ((4 * CV_PI) * area) / (peri * peri);
    if (!(rectangularity > 0.75 && circularity < 0.7)) continue;
    std::vector<cv::Point> approx;
    cv::approxPolyDP(contour, approx, 0.02 * peri, true);
    if (approx.size() < 4) continue;
    const cv::Point2d center = vertex_mean(approx);
    found.squares.push_back({center, area, rect, std::move(approx)});
    found.contours.push_back(std::move(contour));
  }
  return found;
}

TextInSquares text_in_square_cells(const cv::Mat& gray, const std::vector<cv::Rect>& boxes) {
  TextInSquares result;
  std::vector<double> densities;
  for (const cv::Rect& box : boxes) {
    poll_host_signals();  // thousands of large cells
    if (box.width < 8 || box.height < 8) continue;
    const int margin = std::max(1, std::min(box.width, box.height) / 8);
    const cv::Range rows = slice(box.y + margin, box.y + box.height - margin, gray.rows);
    const cv::Range cols = slice(box.x + margin, box.x + box.width - margin, gray.cols);
    if (rows.size() == 0 || cols.size() == 0) continue;
    const cv::Mat roi = gray(rows, cols);
    cv::Mat dark;
    cv::compare(roi, 80, dark, cv::CMP_LT);
    const double black_ratio = cv::countNonZero(dark) / static_cast<double>(roi.total());
    const double local_contrast = numpy_std_uint8(roi);
    if (0.05 < black_ratio && black_ratio < 0.4 && local_contrast > 15) densities.push_back(black_ratio);
  }
  if (!densities.empty()) {
    result.has_text = true;
    result.text_ratio = static_cast<double>(densities.size()) / static_cast<double>(boxes.size());
    result.avg_text_density = numpy_mean(densities);
  }
  return result;
}

}  // namespace vexto::image
