// The classifiers that decide from pixel shares alone.
#include <algorithm>
#include <cstdio>

#include "image/colour/colour_classifiers.h"
#include "image/colour/colour_counts.h"
#include "image/colour/pixel_census.h"
#include "image/common/numpy_elementwise.h"
#include "image/fingerprint/single_colour.h"

namespace vexto::image {

// Turns a share from 0 to 1 into a percentage with one decimal, so 0.1234 gives "12.3". The
// callers add the percent sign.
std::string percent_text(double share) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", share * 100);
  return buffer;
}

// Takes one census of the picture and lets the first matching rule name the type. The rules
// compare unrounded shares; rounding to 4 places touches only the reported figures.
Json classify_by_color_ratio(const cv::Mat& rgb) {
  const PixelCensus c = take_census(rgb, ChannelOrder::kRgb);
  const double red = c.share(c.red), black = c.share(c.black), white = c.share(c.white), grey = c.share(c.grey);
  const double other = 1 - (((red + black) + white) + grey);
  const double bw = (black + white) + grey;
  Json stats = Json::object();
  stats["red_ratio"] = numpy_round(red, 4);
  stats["black_ratio"] = numpy_round(black, 4);
  stats["white_ratio"] = numpy_round(white, 4);
  stats["gray_ratio"] = numpy_round(grey, 4);
  stats["bw_ratio"] = numpy_round(bw, 4);
  stats["other_ratio"] = numpy_round(other, 4);
  const char* type;
  double confidence;
  // Much red decides alone; moderate red needs a page that is not mostly neutral. Red 0.20 with bw
  // 0.80 is a stamp, while red 0.10 with bw 0.85 falls through to hybrid.
  if (red > 0.05 && (bw < 0.8 || red > 0.15)) {
    type = "stamp";
    // Full confidence is reached at a red share of 0.2; red 0.06 gives 0.3.
    confidence = std::min(1.0, red * 5);
  } else if (red > 0.05) {
    type = "hybrid";
    confidence = 0.7;
  } else if (bw > 0.7 && red < 0.02) {
    type = "text_scan";
    // Maps bw from 0.7..1 onto 0..1, so 0.85 gives 0.5. Red from 0.02 to 0.05 never gets here,
    // however neutral the page, and ends as unknown.
    confidence = std::min(1.0, (bw - 0.7) / 0.3);
  } else {
    type = "unknown";
    confidence = 0.3;
  }
  Json result = Json::object();
  result["type"] = type;
  result["confidence"] = numpy_round(confidence, 3);
  result["color_stats"] = std::move(stats);
  return result;
}

ColourStatsResult quick_classify_by_color(const cv::Mat& bgr) {
  const PixelCensus c = take_census(bgr, ChannelOrder::kBgr);
  ColourStatsResult r;
  r.red_ratio = c.share(c.red);
  // This ratio counts low-saturation pixels, unlike the bw_ratio of classify_by_color_ratio, which
  // adds the black, white and grey shares. The two are not interchangeable.
  r.bw_ratio = c.share(c.low_saturation);
  const long quantised = distinct_quantised_colours(bgr);
  const char* richness = quantised < 10    ? "极简（几乎只有黑白）"
                         : quantised < 50  ? "简单（少量颜色）"
                         : quantised < 150 ? "中等（较丰富）"
                                           : "丰富（彩色图像）";
  const std::string red_pct = percent_text(r.red_ratio), bw_pct = percent_text(r.bw_ratio);
  if (r.red_ratio > 0.05 && r.red_ratio > 0.1) {
    r.message = "印章图像 (红色占比: " + red_pct + "%)";
  } else if (r.red_ratio > 0.05) {
    r.message = "可能包含印章 (红色占比: " + red_pct + "%)";
  } else if (r.bw_ratio > 0.7) {
    r.message = "文本扫描件 (黑白灰占比: " + bw_pct + "%)";
  } else {
    r.message = "其他类型 (红色: " + red_pct + "%, 黑白灰: " + bw_pct + "%)";
  }
  r.color_stats = Json::object();
  r.color_stats["red_ratio"] = numpy_round(r.red_ratio, 4);
  r.color_stats["bw_ratio"] = numpy_round(r.bw_ratio, 4);
  r.color_stats["unique_colors_exact"] = static_cast<long>(distinct_colours(bgr));
  r.color_stats["unique_colors_quantized"] = quantised;
  // Integer division drops the remainder: channels with 200, 201 and 201 distinct values sum to
  // 602 and give 200.
  r.color_stats["avg_unique_channels"] = distinct_channel_values(bgr) / 3;
  r.color_stats["color_richness"] = richness;
  return r;
}

Json quick_classify_by_color_simple(const cv::Mat& bgr) {
  const PixelCensus c = take_census(bgr, ChannelOrder::kBgr);
  const double red = c.share(c.red), bw = c.share(c.low_saturation);
  const long colours = distinct_quantised_colours(bgr);
  const char* type;
  double confidence;
  if (red > 0.05 && red > 0.1) {
    type = "stamp";
    confidence = std::min(1.0, red * 5);
  } else if (red > 0.05) {
    type = "stamp_weak";
    // Needs no cap, because this branch only receives red shares above 0.05 and up to 0.1: 0.07
    // gives 0.7.
    confidence = red * 10;
  } else if (bw > 0.7) {
    type = "text_scan";
    confidence = std::min(1.0, (bw - 0.7) / 0.3);
  } else {
    type = "other";
    confidence = 0.3;
  }
  Json result = Json::object();
  result["type"] = type;
  result["confidence"] = numpy_round(confidence, 3);
  result["red_ratio"] = numpy_round(red, 4);
  result["bw_ratio"] = numpy_round(bw, 4);
  result["color_count"] = colours;
  result["message"] = "红色占比: " + percent_text(red) + "%, 黑白灰占比: " + percent_text(bw) +
                      "%, 颜色数量: " + std::to_string(colours);
  return result;
}

}  // namespace vexto::image
