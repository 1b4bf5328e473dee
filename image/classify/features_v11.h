// The measures of the image-type classifier V11 (document first, photograph
// second): tone, MSER text boxes, two probabilistic Hough passes, square
// cells, edge-direction spread, four-corner outlines, noise, texture,
// colour spread and red share of one decoded BGR image.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

#include "core/json_writer.h"
#include "image/classify/square_cells.h"

namespace vexto::image {

// Text-sized MSER regions (OpenCV's default MSER) as upright boxes, in the
// order MSER reports them: at least 10 points, sides of at least 5 pixels
// and at most 0.3 of the image's, aspect from 0.1 to 10.
std::vector<cv::Rect> detect_text_boxes(const cv::Mat& gray);

struct HoughCounts {
  long line_count = 0;
  long h_lines = 0;  // within 10 degrees of horizontal
  long v_lines = 0;  // within 10 degrees of vertical
};

struct FeaturesV11 {
  cv::Mat gray;  // the grey image the three replaceable measures take
  double white_percentage = 0;
  double dark_percentage = 0;
  // The replaceable measures: empty when the host measures them instead.
  std::optional<std::vector<cv::Rect>> text_boxes;
  std::optional<SquareDetection> squares;
  std::optional<Json> texture_entropy;
  std::optional<HoughCounts> lines;  // empty when the first pass found nothing
  Json non_hv_ratio = 0;
  Json angle_deviation = 0;
  float noise_std = 0;
  double saturation_std = 0;
  double brightness_std = 0;
  double color_variety = 0;
  double sharpness = 0;
  double red_ratio = 0;
};

struct NativeMeasures {
  bool text_boxes = true;
  bool squares = true;
  bool texture_entropy = true;
};

// The measures of a decoded 8-bit BGR image; those `native` turns off are
// left empty. Call without the GIL: the measures run side by side and take
// the GIL only for NumPy's own trigonometry.
FeaturesV11 extract_features_v11(const cv::Mat& img, const NativeMeasures& native);

}  // namespace vexto::image
