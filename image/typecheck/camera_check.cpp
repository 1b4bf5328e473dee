#include "image/typecheck/camera_check.h"

#include <pybind11/pybind11.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>

#include "core/host_path.h"
#include "core/host_signals.h"
#include "core/thread_pool.h"
#include "image/common/apart_calls.h"
#include "image/common/host_file_name.h"
#include "image/common/numpy_stats.h"
#include "image/typecheck/host_calls.h"
#include "storage/storage.h"

namespace vexto::image {

CameraCheck camera_check_v6(const cv::Mat& img) {
  cv::Mat gray, hsv, edges;
  cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
  cv::cvtColor(img, hsv, cv::COLOR_BGR2HSV);
  poll_host_signals();
  RedShare red = measure_red(hsv);
  if (is_red_seal(red)) return {stamp_verdict(red.red_ratio, red.red_area_ratio), false};

  poll_host_signals();
  cv::Canny(gray, edges, 50, 150);
  poll_host_signals();
  // The measures are independent: run them side by side, the slowest
  // (the Hough transform) first.
  CameraMeasures m;
  std::vector<std::vector<cv::Point>> squares;
  SquareText text;
  const std::array<cv::Rect, 4> quarters = quadrants(gray);
  std::vector<int> keypoints(quarters.size());
  const std::vector<std::function<void()>> steps = {
      [&] { m.non_hv_ratio = non_hv_ratio(line_angles(edges)); },
      [&] {
        squares = structured_squares(gray);
        text = text_in_squares(gray, squares);
      },
      [&] { keypoints[0] = quadrant_keypoints(gray, quarters[0]); },
      [&] { keypoints[1] = quadrant_keypoints(gray, quarters[1]); },
      [&] { keypoints[2] = quadrant_keypoints(gray, quarters[2]); },
      [&] { keypoints[3] = quadrant_keypoints(gray, quarters[3]); },
      [&] {
        m.angle_deviation = angle_deviation(edges);
        poll_host_signals();
        m.white_percentage = white_percentage(gray);
        m.normalized_noise = normalized_noise(gray);
      },
  };
  parallel_for(steps.size(), [&](size_t i) { steps[i](); }, static_cast<unsigned>(steps.size()));
  m.is_white_bg = m.white_percentage >= 0.35;
  m.kp_std = numpy_std(keypoints);
  m.has_text_in_squares = text.has_text;
  m.text_ratio = text.text_ratio;
  m.grid_count = static_cast<long>(squares.size());
  return {decide_image_type(m), true};
}

cv::Mat read_check_image(const std::string& path, const std::string& shown_path, bool text_path) {
  cv::Mat img;
  if (text_path && is_local_dir_path(path)) {
    img = imread_apart(require_platform_path(path), cv::IMREAD_COLOR);
  } else {
    std::string bytes = storage::read_file(path);
    if (!bytes.empty()) img = imdecode_apart(std::move(bytes), cv::IMREAD_COLOR);
  }
  if (img.empty()) throw HostValueError("无法读取: " + shown_path);
  return img;
}

}  // namespace vexto::image
