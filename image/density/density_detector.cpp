/*
 * Turns one picture into a list of region boxes with optional hashes. The picture is binarised and
 * its outer contours are filtered by shape measures, reduced to cluster representatives, thinned
 * when numerous, and turned into boxes for suppression. The scene type picks two sets of numbers,
 * one for the mask and box growth and one for the contour bounds. When the filters leave nothing,
 * a global threshold on the same blurred image gives a second chance, and after that the whole
 * picture becomes the single box. The steps pass contours on by index or pointer into the raw list
 * until representatives are copied out, so their order matters.
 */
#include "image/density/density_detector.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "core/console.h"
#include "core/host_path.h"
#include "core/json_writer.h"
#include "image/common/apart_calls.h"
#include "image/common/dbscan.h"
#include "image/common/numpy_stats.h"
#include "image/fingerprint/image_reader.h"
#include "image/regions/contour_stages.h"
#include "image/regions/side_files.h"
#include "image/regions/suppression.h"

namespace vexto::image {

namespace {

// block_size is the side of the adaptive threshold's neighbourhood and must be odd and greater
// than 1, as OpenCV demands. expand_ratio is a share per side and is read only where use_expansion
// is set.
struct Scene {
  int block_size = 11;
  int close_size = 3, close_iterations = 2;
  bool use_expansion = false;
  double expand_ratio = 0.15;
};

// The braces fill Scene by position, so a reordered field there silently changes these presets.
// The names must match exactly; other text gets the member defaults.
Scene scene_of(const std::string& scene_type) {
  if (scene_type == "factory") return {11, 5, 3, true, 0.1};
  if (scene_type == "small_object") return {7, 3, 2, true, 0.2};
  return {};
}

struct FilterBounds {
  double min_area, max_area, convexity;
};

// The lower bound follows the median contour but has a floor, so a picture full of specks cannot
// pull it towards zero. Factory example: a median of 500 in a 1000 x 1000 image gives max(100,
// 300) = 300 and an upper bound of 950000.
FilterBounds filter_bounds(const std::string& scene_type, double median_area, double img_area) {
  if (scene_type == "factory") return {std::max(median_area * 0.2, img_area * 0.0003), img_area * 0.95, 0.25};
  if (scene_type == "small_object") return {std::max(20.0, median_area * 0.3), img_area * 0.3, 0.3};
  return {std::max(median_area * 0.2, 50.0), img_area * 0.8, 0.3};
}

std::string fixed1(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Dark structures on a lighter ground as foreground, closed, opened, then
// grown (object scenes, so boxes are not too tight) or cleared of specks.
cv::Mat cleaned_mask(const cv::Mat& blurred, const Scene& scene, bool debug) {
  cv::Mat binary;
  // A pixel becomes foreground when it is not brighter than its weighted neighbourhood mean minus
  // 2. The constant keeps flat ground, where pixel and mean are equal, in the background.
  binary = adaptive_threshold_apart(blurred, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV, scene.block_size,
                        2);
  // Closing comes first so that broken outlines join up; opening first could erase the thin pieces
  // before they are connected.
  cv::Mat opened = morphology(morphology(binary, cv::MORPH_CLOSE, scene.close_size, scene.close_iterations),
                              cv::MORPH_OPEN, 3, 2);
  cv::Mat cleaned;
  if (scene.use_expansion) {
    // Two passes with a 3 x 3 kernel add about 2 pixels on each side, on top of the later box
    // expansion.
    cv::dilate(opened, cleaned, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)), cv::Point(-1, -1), 2);
    if (debug) print_line("已启用轮廓膨胀补偿（解决框偏小问题）");
  } else {
    cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2, 2));
    cv::erode(opened, cleaned, kernel);
    cv::dilate(cleaned, cleaned, kernel);
  }
  return cleaned;
}

// Area, perimeter and convexity bounds; the first failing test drops.
std::vector<int> passing_contours(const std::vector<PointSet>& contours, const std::string& scene_type,
                                  double img_area, bool debug) {
  std::vector<double> areas;
  for (const PointSet& c : contours) areas.push_back(cv::contourArea(c));
  std::sort(areas.begin(), areas.end());
  double median_area = 0;
  if (!areas.empty()) {
    // For an even count this is the upper of the two middle values: areas 10, 20, 30, 40 give 30.
    // With no contours the median stays 0 and the loop below has nothing to test.
    median_area = areas[areas.size() / 2];
    if (debug)
      print_line("轮廓面积统计 - 最小: " + fixed0(areas.front()) + ", 中位数: " + fixed0(median_area) + ", 最大: " +
                 fixed0(areas.back()));
  }
  const FilterBounds b = filter_bounds(scene_type, median_area, img_area);
  if (debug)
    print_line("过滤参数: min_area=" + fixed0(b.min_area) + ", max_area=" + fixed0(b.max_area) +
               ", min_perimeter=20, convexity=" + float_repr(b.convexity));
  constexpr double kMinPerimeter = 20;
  std::vector<int> valid;
  for (size_t i = 0; i < contours.size(); ++i) {
    const PointSet& cnt = contours[i];
    const double area = cv::contourArea(cnt), perimeter = cv::arcLength(cnt, true);
    // Values equal to a bound pass.
    if (area < b.min_area || area > b.max_area || perimeter < kMinPerimeter) continue;
    PointSet hull;
    cv::convexHull(cnt, hull);
    const double hull_area = cv::contourArea(hull);
    // The ratio is 1 for a convex shape and falls with dents: area 290 in a hull of 1000 gives
    // 0.29, dropped at 0.3 but kept in the factory scene at 0.25.
    if (hull_area > 0 && area / hull_area < b.convexity) continue;
    valid.push_back(static_cast<int>(i));
  }
  if (debug) print_line("过滤后保留 " + std::to_string(valid.size()) + " 个轮廓");
  return valid;
}

// The largest contour of each cluster (the first of equals), then every
// noise contour, in order.
std::vector<PointSet> representative_contours(const std::vector<const PointSet*>& valid, int w, int h, bool debug) {
  const double eps = std::min(w, h) * 0.05;
  // Integer division: 35 contours ask for 3 samples, while fewer than 10 give 0, which is raised
  // to 1.
  const int min_samples = std::max<int>(1, static_cast<int>(valid.size() / 10));
  if (debug) print_line("DBSCAN聚类参数: eps=" + fixed1(eps) + ", min_samples=" + std::to_string(min_samples));
  std::vector<cv::Point> centers;
  for (const PointSet* c : valid) centers.push_back(contour_center(*c));
  const std::vector<int> labels = dbscan_points(centers, eps, min_samples);
  // Noise is labelled -1 and clusters count from 0, so the highest label plus one is their number;
  // all noise gives 0. The empty test prevents dereferencing the end iterator.
  const int n_clusters = labels.empty() ? 0 : std::max(0, *std::max_element(labels.begin(), labels.end()) + 1);
  const long n_noise = std::count(labels.begin(), labels.end(), -1);
  if (debug) print_line("聚类结果: " + std::to_string(n_clusters) + " 个簇, " + std::to_string(n_noise) + " 个噪声点");

  std::vector<int> best(n_clusters, -1);
  std::vector<double> best_area(n_clusters, 0);
  for (size_t i = 0; i < valid.size(); ++i) {
    const int l = labels[i];
    if (l < 0) continue;
    const double area = cv::contourArea(*valid[i]);
    // The negative index marks a cluster not yet seen, so its first member is taken whatever its
    // area.
    if (best[l] < 0 || area > best_area[l]) best[l] = static_cast<int>(i), best_area[l] = area;
  }
  std::vector<PointSet> out;
  for (int i : best) out.push_back(*valid[i]);
  for (size_t i = 0; i < valid.size(); ++i)
    if (labels[i] == -1) out.push_back(*valid[i]);
  if (debug) print_line("聚类后选择 " + std::to_string(out.size()) + " 个代表性轮廓");
  return out;
}

// Otsu's threshold when the adaptive one leaves nothing: candidates by area
// only, expanded for the object scenes.
std::vector<PointSet> fallback_candidates(const cv::Mat& blurred, double img_area, const Scene& scene, int w, int h,
                                          bool debug) {
  if (debug) print_line("未找到有效轮廓，尝试全局阈值备用方案...");
  std::vector<PointSet> out;
  for (PointSet& cnt : otsu_outer_contours(blurred)) {
    const double area = cv::contourArea(cnt);
    // Both limits are exclusive here, and neither perimeter nor convexity is tested.
    if (!(200 < area && area < img_area * 0.8)) continue;
    out.push_back(scene.use_expansion ? expand_contour_bounding_box(cnt, scene.expand_ratio, w, h) : std::move(cnt));
  }
  if (debug) print_line("备用方案找到 " + std::to_string(out.size()) + " 个轮廓");
  return out;
}

}  // namespace

PointSet expand_contour_bounding_box(const PointSet& cnt, double expand_ratio, int w, int h) {
  const cv::Rect b = cv::boundingRect(cnt);
  const int expand_w = std::max(static_cast<int>(b.width * expand_ratio), 2);
  const int expand_h = std::max(static_cast<int>(b.height * expand_ratio), 2);
  const int new_x = std::max(0, b.x - expand_w), new_y = std::max(0, b.y - expand_h);
  // The width grows by both shares even when the left edge was clamped, so the lost part moves to
  // the right: x = 3, width 40, share 4 gives x = 0 and width 48, ending at 48 instead of 47.
  const int new_w = std::min(w - new_x, b.width + 2 * expand_w);
  const int new_h = std::min(h - new_y, b.height + 2 * expand_h);
  return {{new_x, new_y}, {new_x + new_w, new_y}, {new_x + new_w, new_y + new_h}, {new_x, new_y + new_h}};
}

cv::Point contour_center(const PointSet& cnt) {
  const cv::Moments m = cv::moments(cnt);
  if (m.m00 != 0) return {static_cast<int>(m.m10 / m.m00), static_cast<int>(m.m01 / m.m00)};
  // The points (10, 20) and (14, 20) enclose no area; their box is 5 x 1, so the centre is (12,
  // 20).
  const cv::Rect b = cv::boundingRect(cnt);
  // Floor division, as the box's corner is never negative.
  return {b.x + b.width / 2, b.y + b.height / 2};
}

std::vector<PointSet> density_weight_filter(const std::vector<PointSet>& contours, double search_radius) {
  std::vector<cv::Point> centers;
  for (const PointSet& c : contours) centers.push_back(contour_center(c));
  std::vector<double> scores(contours.size(), 0);
  for (size_t i = 0; i < centers.size(); ++i) {
    for (size_t j = 0; j < centers.size(); ++j) {
      if (i == j) continue;
      const double dx = centers[i].x - centers[j].x, dy = centers[i].y - centers[j].y;
      if (std::sqrt(dx * dx + dy * dy) < search_radius) ++scores[i];
    }
  }
  std::vector<double> sorted = scores;
  // The percentile interpolates between ranks: scores 0, 0, 1, 2, 3 give position 1.6 and
  // threshold 0.6, keeping three. The highest score always reaches the threshold, so a non-empty
  // list never becomes empty.
  const double threshold = numpy_percentile(sorted, 40);
  std::vector<PointSet> kept;
  for (size_t i = 0; i < contours.size(); ++i)
    if (scores[i] >= threshold) kept.push_back(contours[i]);
  return kept;
}

RegionDetection run_density_detector(const std::string& image_path, bool local, const std::string& scene_type,
                                     bool debug, bool compute_phash) {
  cv::Mat img, gray;
  SharedImage shared;
  if (local) {
    img = imread_apart(require_platform_path(image_path), cv::IMREAD_COLOR);
  } else if ((shared = read_image(image_path))) {
    img = *shared;  // the cached array: never drawn on (local mode only draws)
  }
  cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
  const int h = img.rows, w = img.cols;
  // Widened before the multiplication, so the product is not computed in int.
  const long img_area = static_cast<long>(h) * w;
  if (debug)
    print_line("图像尺寸: " + std::to_string(w) + "x" + std::to_string(h) + ", 总面积: " + std::to_string(img_area));

  const Scene scene = scene_of(scene_type);
  const cv::Mat blurred = smoothed(gray);
  RegionDetection d;
  d.raw = outer_contours(cleaned_mask(blurred, scene, debug));
  if (debug) print_line("去噪后找到 " + std::to_string(d.raw.size()) + " 个轮廓");
  // These pointers refer into d.raw, which must not be resized or reassigned until
  // representative_contours has copied the chosen contours.
  std::vector<const PointSet*> valid;
  for (int i : passing_contours(d.raw, scene_type, static_cast<double>(img_area), debug)) valid.push_back(&d.raw[i]);

  std::vector<PointSet> candidates;
  if (!valid.empty()) {
    candidates = representative_contours(valid, w, h, debug);
  } else if (debug) {
    print_line("警告：未检测到任何有效轮廓！");
  }
  if (candidates.size() > 30) {
    if (debug) print_line("轮廓数量较多(" + std::to_string(candidates.size()) + ")，执行密度权重过滤...");
    candidates = density_weight_filter(candidates, std::min(w, h) * 0.1);
    if (debug) print_line("密度权重过滤后剩余: " + std::to_string(candidates.size()) + " 个轮廓");
  }
  // Growth waits until clustering and the density filter are done, because it replaces each
  // contour with four corners and clamping can shift its centre.
  if (!candidates.empty() && scene.use_expansion) {
    for (PointSet& c : candidates) c = expand_contour_bounding_box(c, scene.expand_ratio, w, h);
    if (debug) print_line("已应用轮廓边界框扩展（扩展比例: " + fixed0(scene.expand_ratio * 100) + "%）");
  }
  // Must follow the expansion above: the fallback expands its own candidates, and running it
  // earlier would grow them twice.
  if (candidates.empty()) candidates = fallback_candidates(blurred, static_cast<double>(img_area), scene, w, h, debug);
  d.valid_as_corners = scene.use_expansion;

  if (candidates.empty()) {
    if (debug) print_line("警告：未检测到任何轮廓！");
    // A fresh result leaves out the rejected raw contours. This path returns before the output
    // image and side file are written, so it produces neither.
    RegionDetection whole;
    whole.kept_boxes = {cv::Rect(0, 0, w, h)};
    if (compute_phash) whole.phashes = {phash_of_region(img, whole.kept_boxes[0])};
    return whole;
  }
  d.valid = std::move(candidates);
  std::vector<cv::Rect> boxes;
  for (const PointSet& c : d.valid) boxes.push_back(cv::boundingRect(c));
  // The indices refer to boxes, which has the same order as d.valid, so they select the matching
  // contours too.
  d.kept = nms(boxes, 0.5);
  for (int i : d.kept) d.kept_boxes.push_back(boxes[i]);
  // Hashes come from the undrawn image, so that a local debug run stores the
  // hashes of the picture itself, as every other run does.
  if (compute_phash) d.phashes = box_hashes(img, d.kept_boxes);
  if (local) {
    if (debug) draw_contour_detection(img, d);
    cv::imwrite(image_path + "_density.jpg", img);
    if (debug) {
      print_line("结果保存至: " + image_path + "_density.jpg");
      print_line("最终检测到 " + std::to_string(d.kept_boxes.size()) + " 个目标");
    }
  }
  // Saved last, so a failure thrown by an earlier step stores nothing. Local and shared reads both
  // reach this point.
  save_detection_file(DetectionFile::kContour, image_path,
                      detection_document(DetectionFile::kContour, d, kDensityDetector));
  return d;
}

}  // namespace vexto::image
