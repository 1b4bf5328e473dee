#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "core/host_path.h"
#include "core/console.h"
#include "core/thread_pool.h"
#include "image/common/apart_calls.h"
#include "image/fingerprint/image_reader.h"
#include "image/regions/detectors.h"
#include "image/regions/side_files.h"
#include "image/regions/suppression.h"

namespace vexto::image {

namespace {

RegionDetection detect_mser_regions(const cv::Mat& img) {
  cv::Mat gray;
  cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
  cv::GaussianBlur(gray, gray, cv::Size(5, 5), 0);
  RegionDetection d;
  d.raw_as_pixel_lists = true;
  d.raw = mser_regions_apart(cv::MSER::create(5, 50, 5000, 0.5), gray);
  // Hulls of the regions, in parallel chunks; the order stays MSER's.
  constexpr size_t kChunk = 256;
  std::vector<PointSet> hulls(d.raw.size());
  std::vector<char> small(d.raw.size());
  parallel_for((d.raw.size() + kChunk - 1) / kChunk, [&](size_t chunk) {
    for (size_t i = chunk * kChunk; i < std::min(d.raw.size(), (chunk + 1) * kChunk); ++i) {
      cv::convexHull(d.raw[i], hulls[i]);
      small[i] = cv::contourArea(hulls[i]) < 10000;
    }
  }, 8);
  for (size_t i = 0; i < hulls.size(); ++i)
    if (small[i]) d.valid.push_back(std::move(hulls[i]));
  std::vector<cv::Rect> boxes;
  for (const PointSet& hull : d.valid) boxes.push_back(cv::boundingRect(hull));
  d.kept = nms(boxes, 0.3);
  for (int i : d.kept) d.kept_boxes.push_back(boxes[i]);
  return d;
}

// Every kept hull outline is drawn again for each kept box, with that box's
// rectangle in blue after its label.
void draw_mser_detection(cv::Mat& img, const RegionDetection& d) {
  const cv::Scalar green(0, 255, 0), blue(255, 0, 0);
  for (size_t idx = 0; idx < d.kept.size(); ++idx) {
    const cv::Rect& b = d.kept_boxes[idx];
    draw_bbox_with_label(img, d.valid[d.kept[idx]], std::to_string(idx));
    for (int j : d.kept) {
      cv::drawContours(img, std::vector<PointSet>{d.valid[j]}, 0, green, 2);
      cv::rectangle(img, cv::Point(b.x, b.y), cv::Point(b.x + b.width, b.y + b.height), blue, 2);
    }
  }
}

}  // namespace

RegionDetection run_mser_detector(const std::string& image_path, bool local, bool debug) {
  cv::Mat img;
  SharedImage shared;
  if (local) {
    img = imread_apart(require_platform_path(image_path), cv::IMREAD_COLOR);
  } else if ((shared = read_image(image_path))) {
    img = *shared;  // the cached array: only read here
  }
  RegionDetection d = detect_mser_regions(img);
  // Hashes come from the undrawn image, so a local call stores the same
  // hashes as a stored-image call.
  d.phashes = box_hashes(img, d.kept_boxes);
  print_line("save_ss_mser_detect " + hash_list_text(d.phashes));
  save_detection_file(DetectionFile::kMser, image_path, detection_document(DetectionFile::kMser, d));
  if (local) {
    draw_mser_detection(img, d);
    cv::imwrite(image_path + "_mser.jpg", img);
    if (debug) print_line("保存结果: " + image_path + "_mser.jpg");
  }
  return d;
}

}  // namespace vexto::image
