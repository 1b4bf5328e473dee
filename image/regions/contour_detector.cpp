/*
 * Finds the regions of an image from its dark marks. run_contour_detector smooths the grey image,
 * takes the outer contours of a cleaned local threshold, filters them by bounds that scale with
 * the image and the median contour, and thins their boxes by suppression. When no contour survives
 * the filters, a global threshold is tried, and after that the whole image becomes the one box. In
 * a result with contours the lists are tied by position: kept indexes valid, and kept_boxes
 * follows the order of kept.
 */
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>

#include "core/host_path.h"
#include "core/console.h"
#include "core/json_writer.h"
#include "image/common/apart_calls.h"
#include "image/fingerprint/image_reader.h"
#include "image/regions/contour_stages.h"
#include "image/regions/detectors.h"
#include "image/regions/side_files.h"
#include "image/regions/suppression.h"

namespace vexto::image {

namespace {

// The closing of the morphology (the opening is 3 x 3, twice, for all).
struct Closing {
  int size = 3, iterations = 2;
};

// Repeating a square kernel widens its reach: 5 x 5 three times acts like 13 x 13, the default 3 x
// 3 twice like 5 x 5. The factory scene therefore bridges wider gaps between marks.
Closing scene_closing(const std::string& scene_type) {
  return scene_type == "factory" ? Closing{5, 3} : Closing{};
}

// Both area bounds are inclusive. convexity is the lowest accepted ratio of contour area to hull
// area.
struct FilterSettings {
  double min_area = 0, max_area = 0, convexity = 0.35;
};

// A scene name that is not listed takes the last branch. With a median of 400 in an image of
// 800000 pixels, factory gives a minimum of max(80, 240) = 240, small_object max(30, 120) = 120
// and the default max(80, 50) = 80.
FilterSettings filter_settings(const std::string& scene_type, double median_area, double img_area) {
  FilterSettings s;
  if (scene_type == "factory") {
    s.min_area = std::max(median_area * 0.2, img_area * 0.0003);
    s.max_area = img_area * 0.95;
    s.convexity = 0.3;
  } else if (scene_type == "small_object") {
    s.min_area = std::max(30.0, median_area * 0.3);
    s.max_area = img_area * 0.3;
  } else {
    s.min_area = std::max(median_area * 0.2, 50.0);
    s.max_area = img_area * 0.8;
  }
  return s;
}

// Dark marks on a lighter ground, closed and opened by the scene's
// morphology, then cleared of single-pixel specks.
cv::Mat cleaned_foreground(const cv::Mat& blurred, const std::string& scene_type) {
  cv::Mat binary;
  binary = adaptive_threshold_apart(blurred, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV, 11, 2);
  const Closing closing = scene_closing(scene_type);
  // Closing goes first so that broken strokes are joined before the opening removes what is too
  // thin; the other way round, the opening could delete the pieces.
  cv::Mat opened = morphology(morphology(binary, cv::MORPH_CLOSE, closing.size, closing.iterations), cv::MORPH_OPEN, 3, 2);
  cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2, 2)), cleaned;
  cv::erode(opened, cleaned, kernel);
  cv::dilate(cleaned, cleaned, kernel);
  return cleaned;
}

// The first pass: area, perimeter and convexity bounds, each drop counted
// under the first test it fails.
std::vector<PointSet> first_pass(const std::vector<PointSet>& contours, const FilterSettings& s, bool debug) {
  constexpr double kMinPerimeter = 20;
  long small = 0, large = 0, short_perimeter = 0, concave = 0;
  std::vector<PointSet> valid;
  for (const PointSet& cnt : contours) {
    double area = cv::contourArea(cnt), perimeter = cv::arcLength(cnt, true);
    if (area < s.min_area) { ++small; continue; }
    if (area > s.max_area) { ++large; continue; }
    if (perimeter < kMinPerimeter) { ++short_perimeter; continue; }
    PointSet hull;
    cv::convexHull(cnt, hull);
    double hull_area = cv::contourArea(hull);
    // An area of 100 in a hull of 400 gives 0.25 and is dropped under either limit. The test for a
    // positive hull area guards the division.
    if (hull_area > 0 && area / hull_area < s.convexity) { ++concave; continue; }
    valid.push_back(cnt);
  }
  if (debug)
    print_line("初步过滤: 小噪点=" + std::to_string(small) + ", 面积太大=" + std::to_string(large) +
               ", 周长太小=" + std::to_string(short_perimeter) + ", 凸性不足=" + std::to_string(concave) +
               ", 保留=" + std::to_string(valid.size()));
  return valid;
}

// More than 50 candidates: drop those below the lower quartile of areas.
void second_pass(std::vector<PointSet>& valid, bool debug) {
  if (valid.size() <= 50) return;
  if (debug) print_line("轮廓数量较多(" + std::to_string(valid.size()) + ")，执行二次过滤...");
  std::vector<double> areas;
  for (const PointSet& c : valid) areas.push_back(cv::contourArea(c));
  std::sort(areas.begin(), areas.end());
  // With 60 contours this is the sorted entry 15, so at most 15 are dropped. Areas equal to it
  // stay, which means the list can never become empty here.
  const double second_min_area = areas[areas.size() / 4];
  std::erase_if(valid, [&](const PointSet& c) { return !(cv::contourArea(c) >= second_min_area); });
  if (debug) print_line("二次过滤后剩余: " + std::to_string(valid.size()));
}

// Otsu's global threshold of the smoothed image, closed and opened.
std::vector<PointSet> global_threshold_fallback(const cv::Mat& blurred, double img_area, bool debug) {
  if (debug) print_line("未找到有效轮廓，尝试全局阈值备用方案...");
  std::vector<PointSet> valid;
  for (PointSet& cnt : otsu_outer_contours(blurred)) {
    double area = cv::contourArea(cnt);
    // Both bounds are strict, and the lower one is a fixed 300 whatever the scene or the median.
    if (300 < area && area < img_area * 0.8) valid.push_back(std::move(cnt));
  }
  if (debug) print_line("备用方案找到 " + std::to_string(valid.size()) + " 个轮廓");
  return valid;
}

}  // namespace

RegionDetection run_contour_detector(const std::string& image_path, bool local, const std::string& scene_type,
                                     bool debug, bool compute_phash, std::string_view detector) {
  cv::Mat img, gray;
  SharedImage shared;
  if (local) {
    img = imread_apart(require_platform_path(image_path), cv::IMREAD_COLOR);
  } else if ((shared = read_image(image_path))) {
    img = *shared;  // the cached array: only read here
  }
  // If read_image returned null, img is still empty and cvtColor throws here, before the sizes are
  // used.
  cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
  const int h = img.rows, w = img.cols;
  // The cast comes before the product, so the multiplication is done in long and not in int.
  const long img_area = static_cast<long>(h) * w;
  if (debug)
    print_line("图像尺寸: " + std::to_string(w) + "x" + std::to_string(h) + ", 总面积: " + std::to_string(img_area));

  cv::Mat blurred = smoothed(gray);
  RegionDetection d;
  d.raw = outer_contours(cleaned_foreground(blurred, scene_type));
  if (debug) print_line("去噪后找到 " + std::to_string(d.raw.size()) + " 个轮廓");
  double median_area = 0;
  if (!d.raw.empty()) {
    std::vector<double> areas;
    for (const PointSet& c : d.raw) areas.push_back(cv::contourArea(c));
    std::sort(areas.begin(), areas.end());
    // For an even count this is the upper of the two middle values: 100, 200, 300, 400 gives 300.
    // It is taken before filtering, so many small specks pull the minimum area down.
    median_area = areas[areas.size() / 2];
    if (debug)
      print_line("轮廓面积统计 - 最小: " + fixed0(areas.front()) + ", 中位数: " + fixed0(median_area) +
                 ", 最大: " + fixed0(areas.back()));
  }
  const FilterSettings s = filter_settings(scene_type, median_area, static_cast<double>(img_area));
  if (debug)
    print_line("过滤参数: min_area=" + fixed0(s.min_area) + ", max_area=" + fixed0(s.max_area) +
               ", min_perimeter=20, convexity=" + float_repr(s.convexity));

  d.valid = first_pass(d.raw, s, debug);
  second_pass(d.valid, debug);
  // The fallback replaces valid but leaves raw as it was, so valid need not be a subset of raw
  // afterwards.
  if (d.valid.empty()) d.valid = global_threshold_fallback(blurred, static_cast<double>(img_area), debug);
  if (d.valid.empty()) {
    if (debug) print_line("警告：未检测到任何轮廓！");
    // A fresh result drops the raw contours and leaves kept empty beside its one box. This path
    // returns before the save, so it writes no side file.
    RegionDetection whole;
    whole.kept_boxes = {cv::Rect(0, 0, w, h)};
    if (compute_phash) whole.phashes = {phash_of_region(img, whole.kept_boxes[0])};
    return whole;
  }

  std::vector<cv::Rect> boxes;
  for (const PointSet& c : d.valid) boxes.push_back(cv::boundingRect(c));
  // The suppression returns positions in boxes. These were built in the order of valid, so the
  // same numbers select the contours too.
  d.kept = nms(boxes, 0.5);
  for (int i : d.kept) d.kept_boxes.push_back(boxes[i]);
  // Hashes come from the undrawn image, so a local call stores the same
  // hashes as a stored-image call.
  if (compute_phash) d.phashes = box_hashes(img, d.kept_boxes);
  // Drawing changes the pixels of img, so it is limited to the local case, where the image was
  // read for this call.
  if (local) {
    draw_contour_detection(img, d);
    cv::imwrite(image_path + "_fd.jpg", img);
    if (debug) {
      print_line("结果fd保存至: " + image_path + "_fd.jpg");
      print_line("最终fd检测到 " + std::to_string(d.kept_boxes.size()) + " 个目标");
    }
  }
  // The returned flag is not looked at, so a save that reports false leaves the detection as it
  // is.
  save_detection_file(DetectionFile::kContour, image_path, detection_document(DetectionFile::kContour, d, detector));
  return d;
}

}  // namespace vexto::image
