#include "image/fasttext/quick_detectors.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>
#include <vector>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/thread_pool.h"
#include "image/common/apart_calls.h"
#include "image/fingerprint/image_reader.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

using Contour = std::vector<cv::Point>;

const cv::Scalar kGreen(0, 255, 0);

// An image the reader could not give fails the grey conversion, as the
// host's cvtColor of None does.
[[noreturn]] void fail_unreadable() {
  static const cv::Mat kNothing;
  cv::Mat grey;
  cv::cvtColor(kNothing, grey, cv::COLOR_BGR2GRAY);
  throw std::logic_error("cvtColor accepted an empty image");
}

SharedImage load(const std::string& image_path) {
  SharedImage image = read_image(image_path);
  if (!image) fail_unreadable();
  return image;
}

cv::Mat grey_of(const cv::Mat& image) {
  cv::Mat grey;
  cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// 255 where the Sobel gradient magnitude, clipped to 0..255 and truncated
// to 8 bits as NumPy's astype does, exceeds 50. The derivatives of an 8-bit
// image are integers, so the magnitude's square is exact and the test is
// gx^2 + gy^2 >= 51^2, with no floating-point image at all.
cv::Mat strong_edges(const cv::Mat& grey) {
  cv::Mat gx, gy;
  cv::Sobel(grey, gx, CV_16S, 1, 0, 3);
  cv::Sobel(grey, gy, CV_16S, 0, 1, 3);
  cv::Mat mask(grey.size(), CV_8U);
  constexpr int kLeast = 51 * 51;
  for (int y = 0; y < mask.rows; ++y) {
    const int16_t* dx = gx.ptr<int16_t>(y);
    const int16_t* dy = gy.ptr<int16_t>(y);
    uint8_t* out = mask.ptr<uint8_t>(y);
    for (int x = 0; x < mask.cols; ++x) out[x] = dx[x] * dx[x] + dy[x] * dy[x] >= kLeast ? 255 : 0;
  }
  return mask;
}

std::vector<Contour> outer_contours(const cv::Mat& mask) {
  std::vector<Contour> contours;
  find_contours_apart(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  return contours;
}

void draw_one(cv::Mat& canvas, const Contour& shape, int thickness = 2) {
  cv::drawContours(canvas, std::vector<Contour>{shape}, -1, kGreen, thickness);
}

// Writes the picture next to the input; true when a file was written.
bool write_picture(const std::string& image_path, const cv::Mat& picture) {
  return cv::imwrite(image_path + ".jpg", picture);
}

// The host's print of a hull as the (m, 1, 2) int32 array it is.
void print_hull(const Contour& hull) {
  vexto::HostGilAcquire gil;
  py::array_t<int32_t> array({static_cast<py::ssize_t>(hull.size()), py::ssize_t(1), py::ssize_t(2)});
  auto cells = array.mutable_unchecked<3>();
  for (size_t i = 0; i < hull.size(); ++i) {
    cells(i, 0, 0) = hull[i].x;
    cells(i, 0, 1) = hull[i].y;
  }
  py::print(array);
}

}  // namespace

void quick_detect_edges(const std::string& image_path, EdgeDrawing drawing) {
  SharedImage image = read_image(image_path);
  // The tinted member copies the image before anything else, so None
  // fails there as the host's None.copy() does.
  if (!image && drawing == EdgeDrawing::kFilled) {
    vexto::HostGilAcquire gil;
    throw py::attribute_error("'NoneType' object has no attribute 'copy'");
  }
  if (!image) fail_unreadable();
  cv::Mat mask = strong_edges(grey_of(*image));
  cv::dilate(mask, mask, cv::Mat::ones(2, 2, CV_8U), cv::Point(-1, -1), 3);
  const std::vector<Contour> contours = outer_contours(mask);
  cv::Mat canvas = image->clone();
  for (const Contour& contour : contours) {
    poll_host_signals();  // a busy picture has a hundred thousand outlines
    switch (drawing) {
      case EdgeDrawing::kBoxes: {
        const cv::Rect box = cv::boundingRect(contour);
        if (box.width > 30 && box.height > 20) {
          cv::rectangle(canvas, box.tl(), cv::Point(box.x + box.width, box.y + box.height), kGreen, 2);
        }
        break;
      }
      case EdgeDrawing::kOutlines:
        draw_one(canvas, contour);
        break;
      case EdgeDrawing::kHulls:
        if (cv::contourArea(contour) > 500) {
          Contour hull;
          cv::convexHull(contour, hull);
          draw_one(canvas, hull);
        }
        break;
      case EdgeDrawing::kPolygons:
        if (cv::contourArea(contour) > 500) {
          Contour polygon;
          cv::approxPolyDP(contour, polygon, 0.01 * cv::arcLength(contour, true), true);
          draw_one(canvas, polygon);
        }
        break;
      case EdgeDrawing::kFilled:
        if (cv::contourArea(contour) > 500) draw_one(canvas, contour, -1);
        break;
    }
  }
  if (drawing == EdgeDrawing::kFilled) cv::addWeighted(canvas, 0.3, *image, 0.7, 0, canvas);
  if (write_picture(image_path, canvas)) print_line(image_path + ".jpg");
}

void quick_detect_mser(const std::string& image_path, bool tuned) {
  SharedImage image = load(image_path);
  const cv::Mat grey = grey_of(*image);
  const cv::Ptr<cv::MSER> mser = tuned ? cv::MSER::create(5, 50, 5000, 0.3) : cv::MSER::create();
  const std::vector<Contour> regions = mser_regions_apart(mser, grey);
  // The hulls are independent: found side by side, then drawn in order.
  std::vector<Contour> hulls(regions.size());
  parallel_for(regions.size(), [&](size_t i) { cv::convexHull(regions[i], hulls[i]); });
  cv::Mat canvas = image->clone();
  for (const Contour& hull : hulls) {
    poll_host_signals();
    if (tuned) {
      const double area = cv::contourArea(hull);
      if (!(100 < area && area < 30000)) continue;
    }
    draw_one(canvas, hull);
    if (!tuned) print_hull(hull);
  }
  if (!write_picture(image_path, canvas)) return;
  print_line(tuned ? "保存: " + image_path + ".jpg" : image_path + ".jpg");
}

void enhanced_text_detect(const std::string& image_path) {
  SharedImage image = load(image_path);
  const cv::Mat grey = grey_of(*image);
  // Filling each region straight into a union gives the union of the
  // per-region masks, in any order: threads fill shares of the regions
  // into masks of their own, which are united after.
  const std::vector<Contour> regions = mser_regions_apart(cv::MSER::create(5, 50, 5000, 0.3), grey);
  constexpr size_t kShares = 8;
  std::vector<cv::Mat> shares(kShares);
  parallel_for(kShares, [&](size_t share) {
    shares[share] = cv::Mat::zeros(grey.size(), CV_8U);
    for (size_t i = share; i < regions.size(); i += kShares) {
      poll_host_signals();  // a share is an eighth of tens of thousands of regions
      cv::fillPoly(shares[share], std::vector<Contour>{regions[i]}, cv::Scalar(255));
    }
  });
  cv::Mat combined = shares[0];
  for (size_t share = 1; share < kShares; ++share) cv::bitwise_or(combined, shares[share], combined);
  cv::Mat edges = strong_edges(grey);
  cv::dilate(edges, edges, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 2);
  cv::bitwise_or(combined, edges, combined);
  cv::morphologyEx(combined, combined, cv::MORPH_CLOSE, cv::Mat::ones(5, 5, CV_8U));
  cv::Mat canvas = image->clone();
  for (const Contour& contour : outer_contours(combined)) {
    poll_host_signals();
    if (cv::contourArea(contour) > 100) draw_one(canvas, contour);
  }
  write_picture(image_path, canvas);
}

}  // namespace vexto::image
