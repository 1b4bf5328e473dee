// The colour classifiers of document images: labels from the shares of red,
// black, white, grey and low-saturation pixels, colour counts and a few
// shape tests. Each takes a decoded 8-bit three-channel image and runs
// without the GIL; results are Json so whole and real numbers stay apart.
#pragma once

#include <opencv2/core.hpp>

#include <string>

#include "core/json_writer.h"

namespace vexto::image {

// "type", "confidence" and "color_stats" of an RGB image (28.101's rules).
Json classify_by_color_ratio(const cv::Mat& rgb);

// One Chinese label: QR code, stamp, stamp by red area, text scan, other.
std::string quick_identify_enhanced(const cv::Mat& bgr);

struct ColourStatsResult {
  double red_ratio = 0;
  double bw_ratio = 0;
  std::string message;
  Json color_stats;
};
ColourStatsResult quick_classify_by_color(const cv::Mat& bgr);

// The six-key record of the compact classifier.
Json quick_classify_by_color_simple(const cv::Mat& bgr);

// The record of the accurate colour-count classifier.
Json classify_by_color_ratio_accurate(const cv::Mat& bgr);

// A share as "%.1f" of its percentage.
std::string percent_text(double share);

}  // namespace vexto::image
