/*
 * Turns one decoded BGR image into the V11 record. The grey, HSV and Canny edge images are made
 * first and then only read, while a list of closures runs in parallel, each writing its own fields
 * of the same result. The edge map serves both Hough passes and the angle deviation; tone, noise,
 * sharpness and text boxes come from grey, the colour measures from HSV. The grey image travels
 * back in the result for measures left to the host.
 */
#include "image/classify/features_v11.h"

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <functional>

#include "core/thread_pool.h"
#include "image/classify/image_stats.h"
#include "image/classify/texture_entropy.h"
#include "image/common/apart_calls.h"
#include "image/common/median_noise.h"
#include "image/common/numpy_stats.h"
#include "image/typecheck/camera_measures.h"

namespace vexto::image {

namespace {

// A fraction rather than a percentage: 50 set pixels of 200 give 0.25.
double share_of(const cv::Mat& mask) { return cv::countNonZero(mask) / static_cast<double>(mask.total()); }

// Segments of the first Hough pass by direction class.
std::optional<HoughCounts> count_lines(const cv::Mat& edges) {
  const std::vector<double> angles = hough_angles(edges, 100, 0.05);
  if (angles.empty()) return std::nullopt;
  HoughCounts counts;
  // Diagonal segments count here too, so h_lines plus v_lines may be less than line_count.
  counts.line_count = static_cast<long>(angles.size());
  for (double a : angles) {
    const double size = std::abs(a);
    // The sign is dropped and both ends of the half turn are horizontal: -175 becomes 175, 5 away
    // from 180. Exactly 10 falls in neither class.
    if (size < 10 || std::abs(size - 180) < 10) {
      ++counts.h_lines;
    } else if (std::abs(size - 90) < 10) {
      ++counts.v_lines;
    }
  }
  return counts;
}

// The shares of directions near neither the axes nor the diagonals; only
// more than ten directions are measured.
Json spread_of_directions(const cv::Mat& edges) {
  const std::vector<double> angles = hough_angles(edges, 50, 0.03);
  if (angles.size() <= 10) return 0;
  return non_hv_ratio(angles);
}

// Hue bins of 6 units (30 over 0-180) holding more than 1 % of the pixels,
// over 30. Hues are whole numbers, so NumPy's bin of h is h // 6.
double colour_variety(const cv::Mat& hsv) {
  // Hue 179 lands in bin 29; the clamp puts 180 and above in that last bin too, so the index stays
  // inside the array.
  std::array<long, 30> counts{};
  for (int r = 0; r < hsv.rows; ++r) {
    const uchar* p = hsv.ptr<uchar>(r);
    for (int c = 0; c < hsv.cols; ++c) ++counts[std::min(p[3 * c] / 6, 29)];
  }
  const double total = static_cast<double>(hsv.total()) + 1e-07;
  long occupied = 0;
  for (long n : counts)
    if (n / total > 0.01) ++occupied;
  return occupied / 30.0;
}

}  // namespace

std::vector<cv::Rect> detect_text_boxes(const cv::Mat& gray) {
  const std::vector<std::vector<cv::Point>> regions = mser_regions_apart(cv::MSER::create(), gray);
  // For an image 1000 pixels wide, a box of 300 still passes and 301 is dropped.
  const double max_w = gray.cols * 0.3, max_h = gray.rows * 0.3;
  std::vector<cv::Rect> boxes;
  for (const auto& region : regions) {
    if (region.size() < 10) continue;
    const cv::Rect box = cv::boundingRect(region);
    if (box.width < 5 || box.height < 5 || box.width > max_w || box.height > max_h) continue;
    const double aspect = static_cast<double>(box.width) / box.height;
    if (aspect > 10 || aspect < 0.1) continue;
    boxes.push_back(box);
  }
  return boxes;
}

FeaturesV11 extract_features_v11(const cv::Mat& img, const NativeMeasures& native) {
  FeaturesV11 f;
  cv::Mat hsv, edges;
  cv::cvtColor(img, f.gray, cv::COLOR_BGR2GRAY);
  cv::cvtColor(img, hsv, cv::COLOR_BGR2HSV);
  // An alias of the returned image, not a copy, so no step may write to it.
  const cv::Mat& gray = f.gray;
  cv::Canny(gray, edges, 50, 150);
  // The measures are independent: run them side by side, the slowest first.
  std::vector<std::function<void()>> steps = {
      [&] { f.non_hv_ratio = spread_of_directions(edges); },
      [&] { f.lines = count_lines(edges); },
      [&] { f.angle_deviation = angle_deviation(edges); },
      [&] { f.noise_std = noise_std(gray); },
      [&] { f.sharpness = laplacian_variance(gray); },
      [&] {
        cv::Mat white, dark;
        // White includes its bound and dark does not: 220 is white, 79 is dark, 80 is neither.
        cv::compare(gray, 220, white, cv::CMP_GE);
        cv::compare(gray, 80, dark, cv::CMP_LT);
        f.white_percentage = share_of(white);
        f.dark_percentage = share_of(dark);
        f.brightness_std = numpy_std_uint8(gray);
      },
      [&] {
        f.saturation_std = saturation_std(hsv);
        f.color_variety = colour_variety(hsv);
        f.red_ratio = share_of(red_mask(hsv));
      },
  };
  // Once this step has run, the optional holds a vector even when no box was found; only a skipped
  // measure leaves it empty.
  if (native.text_boxes) steps.insert(steps.begin(), [&] { f.text_boxes = detect_text_boxes(gray); });
  if (native.squares) steps.push_back([&] { f.squares = detect_square_cells(gray); });
  if (native.texture_entropy) steps.push_back([&] { f.texture_entropy = texture_entropy(gray, 15, entropy_terms(15)); });
  // The closures refer to locals of this function, so every step must have finished before it
  // returns.
  parallel_for(
      steps.size(), [&](size_t i) { steps[i](); }, static_cast<unsigned>(steps.size()));
  return f;
}

}  // namespace vexto::image
