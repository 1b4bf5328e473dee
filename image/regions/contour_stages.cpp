/*
 * Holds the image steps that the contour detector is built from: smoothing, morphology, outer
 * contours and drawing. The steps before drawing return new images or lists and leave their input
 * alone, while draw_contour_detection paints into the image it is given.
 */
#include "image/regions/contour_stages.h"

#include <opencv2/imgproc.hpp>

#include <cstdio>

#include "image/common/apart_calls.h"
#include "image/regions/suppression.h"

namespace vexto::image {

std::string fixed0(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

cv::Mat morphology(const cv::Mat& src, int op, int size, int iterations) {
  cv::Mat dst;
  cv::morphologyEx(src, dst, op, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(size, size)), cv::Point(-1, -1),
                   iterations);
  return dst;
}

// Bilateral, median and Gaussian smoothing of the grey image.
cv::Mat smoothed(const cv::Mat& gray) {
  cv::Mat bilateral, median, blurred;
  // The edge-preserving filter runs first, on the unblurred edges; the Gaussian pass would
  // otherwise have softened them already.
  bilateral = bilateral_filter_apart(gray, 9, 75, 75);
  cv::medianBlur(bilateral, median, 5);
  cv::GaussianBlur(median, blurred, cv::Size(5, 5), 0);
  return blurred;
}

std::vector<PointSet> outer_contours(const cv::Mat& binary) {
  std::vector<PointSet> contours;
  cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  return contours;
}

std::vector<PointSet> otsu_outer_contours(const cv::Mat& blurred) {
  cv::Mat binary;
  // With THRESH_OTSU the 0 is ignored and the level comes from the histogram; the inverse form
  // makes the dark side foreground.
  cv::threshold(blurred, binary, 0, 255, cv::THRESH_BINARY_INV + cv::THRESH_OTSU);
  return outer_contours(morphology(morphology(binary, cv::MORPH_CLOSE, 5, 2), cv::MORPH_OPEN, 5, 2));
}

void draw_contour_detection(cv::Mat& img, const RegionDetection& d) {
  const cv::Scalar green(0, 255, 0), blue(255, 0, 0);
  for (size_t idx = 0; idx < d.kept.size(); ++idx) {
    // kept and kept_boxes must be parallel. The label is the position in kept, not the index in
    // valid.
    const PointSet& cnt = d.valid[d.kept[idx]];
    const cv::Rect& b = d.kept_boxes[idx];
    draw_bbox_with_label(img, cnt, std::to_string(idx));
    cv::drawContours(img, std::vector<PointSet>{cnt}, 0, green, 2);
    cv::rectangle(img, cv::Point(b.x, b.y), cv::Point(b.x + b.width, b.y + b.height), blue, 2);
  }
}

}  // namespace vexto::image
