// Table evidence for the table-aware text lines: whether a grey image shows
// a ruled table, and which contours are plausible text blobs.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "image/common/host_contour.h"

namespace vexto::image {

struct TableEvidence {
  bool is_table = false;
  int horizontal_pixels = 0;  // edge pixels left by the horizontal opening
  int vertical_pixels = 0;
};

// Long straight segments (probabilistic Hough) counted by orientation, or
// edge pixels surviving long thin openings. cv::Exception for images the
// edge detector or a zero-sized kernel refuses.
TableEvidence detect_table_structure(const cv::Mat& gray);

struct ContourMeasures {
  double area;
  cv::Rect box;
};

// The measures of one contour: its area, then its box.
ContourMeasures measure_contour(const ContourInput& contour);

// The limits of a `w` x `h` image, each product formed as the host forms it
// (w * 0.8, w * h * 0.05, ...).
struct TextContourLimits {
  double max_width, max_height;  // 0.8 of the image
  double max_area;               // 0.05 of w * h
  double long_width, long_height;  // 0.3 of the image
  double thin_width, thin_height;  // 0.05 of the image
};

// Whether a contour of these measures is plausible text within `limits`;
// `limits` is read only for a box of at least 6 x 6.
bool is_text_contour(const ContourMeasures& m, const TextContourLimits& limits);

}  // namespace vexto::image
