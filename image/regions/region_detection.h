// What a region detector finds in one image, in native form, and its host
// form: the five-member tuple (kept boxes, kept point sets, valid point
// sets, raw point sets, hashes).
#pragma once

#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

#include "image/fingerprint/phash.h"

namespace vexto::image {

using PointSet = std::vector<cv::Point>;

struct RegionDetection {
  std::vector<cv::Rect> kept_boxes;       // in suppression order, largest first
  std::vector<int> kept;                  // index into `valid` of each kept box
  std::vector<PointSet> valid;            // passed the detector's filters
  std::vector<PointSet> raw;              // everything the detector found
  std::vector<std::optional<PerceptualHash>> phashes;  // one per kept box
  bool raw_as_pixel_lists = false;        // raw sets are n x 2 (MSER) rather than contours
  bool valid_as_corners = false;          // valid sets are 4 x 2 int64 box corners, not contours
};

// The hash of each box of `img`, in order; many boxes are hashed in
// parallel.
std::vector<std::optional<PerceptualHash>> box_hashes(const cv::Mat& img, const std::vector<cv::Rect>& boxes);

// The host tuple of a fresh detection. Point sets become int32 arrays
// (k x 1 x 2, or n x 2 for MSER's raw regions; int64 4 x 2 for corner
// sets); a kept set is the same
// array object as its valid set. `with_hashes` false drops the fifth member.
pybind11::tuple detection_to_host(const RegionDetection& d, bool with_hashes = true);

// The all-None result of `members` members.
pybind11::tuple empty_detection(int members);

}  // namespace vexto::image
