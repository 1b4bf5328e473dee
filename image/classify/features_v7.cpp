/*
 * Turns one decoded BGR image into the V7 features. Grey, HSV and edge images are computed up
 * front and shared read-only by closures that run in parallel. Cell evidence and keypoint counts
 * land in locals, because they are combined into features only after all steps have finished. A
 * hook, when set, replaces the native cell search or texture measure and receives the same grey
 * image.
 */
#include "image/classify/features_v7.h"

#include <opencv2/imgproc.hpp>

#include <array>
#include <functional>
#include <vector>

#include "core/thread_pool.h"
#include "image/classify/image_stats.h"
#include "image/classify/texture_entropy.h"
#include "image/common/median_noise.h"
#include "image/common/numpy_stats.h"
#include "image/typecheck/camera_measures.h"

namespace vexto::image {

namespace {

// The count comes from the squares found, whereas text is looked for in the upright bounding boxes
// of the contours.
CellEvidence native_cells(const cv::Mat& gray) {
  SquareDetection found = detect_square_cells(gray);
  std::vector<cv::Rect> boxes;
  for (const auto& contour : found.contours) boxes.push_back(cv::boundingRect(contour));
  TextInSquares text = text_in_square_cells(gray, boxes);
  CellEvidence cells;
  cells.grid_count = static_cast<long>(found.squares.size());
  cells.has_text = text.has_text;
  cells.text_ratio = text.text_ratio;
  cells.text_density = text.avg_text_density;
  return cells;
}

}  // namespace

CameraFeaturesV7 extract_features_v7(const cv::Mat& img, const FeatureHooks& hooks) {
  cv::Mat gray, hsv, edges;
  cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
  cv::cvtColor(img, hsv, cv::COLOR_BGR2HSV);
  CameraFeaturesV7 f;
  CellEvidence cells;
  const std::array<cv::Rect, 4> quarters = quadrants(gray);
  // Sized before the steps start, so each of the four quadrant steps writes its own element and
  // nothing reallocates the vector.
  std::vector<int> keypoints(quarters.size());
  cv::Canny(gray, edges, 50, 150);
  // The measures are independent: run them side by side, the slowest first.
  const std::vector<std::function<void()>> steps = {
      [&] { f.non_hv_ratio = non_hv_ratio(line_angles(edges)); },
      [&] { cells = hooks.cells ? hooks.cells(gray) : native_cells(gray); },
      [&] { f.texture_entropy = hooks.texture ? hooks.texture(gray) : texture_entropy(gray, 15, entropy_terms(15)); },
      [&] { keypoints[0] = quadrant_keypoints(gray, quarters[0]); },
      [&] { keypoints[1] = quadrant_keypoints(gray, quarters[1]); },
      [&] { keypoints[2] = quadrant_keypoints(gray, quarters[2]); },
      [&] { keypoints[3] = quadrant_keypoints(gray, quarters[3]); },
      [&] { f.angle_deviation = angle_deviation(edges); },
      [&] {
        const RedShare red = measure_red(hsv);
        f.red_ratio = red.red_ratio;
        f.red_area_ratio = red.red_area_ratio;
        f.white_percentage = white_percentage(gray);
        f.saturation_std = saturation_std(hsv);
        // The share of edge pixels: 500 in a 100 x 100 image give 0.05.
        f.edge_density = cv::countNonZero(edges) / static_cast<double>(gray.total());
      },
      [&] { f.noise_std = noise_std(gray); },
      [&] { f.sharpness = laplacian_variance(gray); },
  };
  parallel_for(
      steps.size(), [&](size_t i) { steps[i](); }, static_cast<unsigned>(steps.size()));
  // Needs all four quadrant counts, so it cannot move into the steps.
  f.kp_std = numpy_std(keypoints);
  f.grid_count = cells.grid_count;
  // Without text both fields keep their default, the integer 0, whatever the evidence holds.
  if (cells.has_text) {
    f.text_in_squares_ratio = cells.text_ratio;
    f.text_density = cells.text_density;
  }
  // Width over height: 200 x 100 gives 2.0.
  f.aspect_ratio = static_cast<double>(gray.cols) / static_cast<double>(gray.rows);
  return f;
}

}  // namespace vexto::image
