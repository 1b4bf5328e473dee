// The accurate colour-count classifier: a colour counts only when it covers
// a ten-thousandth of the image, and a stamp needs a connected red region.
#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "image/colour/colour_classifiers.h"
#include "image/colour/colour_counts.h"
#include "image/colour/pixel_census.h"
#include "image/common/apart_calls.h"
#include "image/common/numpy_elementwise.h"

namespace vexto::image {

namespace {

// Pixel count of the largest connected red region after a 3 x 3 closing,
// over the image area; the integer 0 when there is none.
Json largest_red_region(const cv::Mat& bgr) {
  cv::Mat closed, labels, stats, centroids;
  cv::morphologyEx(red_pixel_mask(bgr, ChannelOrder::kBgr), closed, cv::MORPH_CLOSE, cv::Mat::ones(3, 3, CV_8U));
  const int n = connected_components_apart(closed, labels, stats, centroids, 8, CV_32S);
  if (n <= 1) return 0;
  int largest = 0;
  for (int i = 1; i < n; ++i) largest = std::max(largest, stats.at<int>(i, cv::CC_STAT_AREA));
  return static_cast<double>(largest) / static_cast<double>(bgr.total());
}

struct TypeChoice {
  const char* type;
  const char* description;
  double confidence;
};

TypeChoice decide(double red, double bw, double dark, double stamp_coverage) {
  if (bw > 0.85 && red < 0.02) return {"text_only", "纯文本扫描件", std::min(0.98, 0.7 + (bw - 0.85) * 2)};
  if (red > 0.08 && stamp_coverage > 0.001) return {"stamp_only", "纯印章图像", std::min(0.95, 0.6 + red * 2)};
  if (0.01 <= red && red <= 0.08 && bw > 0.7 && dark > 0.01)
    return {"text_with_stamp", "文本+印章混合", 0.6 + red * 3 + dark};
  if (bw > 0.95) return {"qr_code", "二维码/条码", 0.85};
  return {"other", "其他类型", 0.3 + bw * 0.3};
}

}  // namespace

Json classify_by_color_ratio_accurate(const cv::Mat& bgr) {
  const PixelCensus c = take_census(bgr, ChannelOrder::kBgr);
  const double red = c.share(c.red), bw = c.share(c.low_saturation);
  const long significant = significant_colours(bgr, std::max(1L, c.total / 10000));
  const int grey_levels = grey_bands(bgr);
  const int grid = grid_cells(bgr);
  // Eight grey bands always pass the finer thresholds, so a mostly grey
  // image is always the plainest kind.
  const char* richness = bw > 0.9            ? "极简（黑白灰）"
                         : significant < 50  ? "简单（少量颜色）"
                         : significant < 200 ? "中等（较丰富）"
                                             : "丰富（彩色图像）";
  const double dark = c.share(c.black);
  const Json coverage = red > 0.01 ? largest_red_region(bgr) : Json(0);
  const TypeChoice choice = decide(red, bw, dark, coverage.get<double>());

  Json details = Json::object();
  details["red_ratio"] = numpy_round(red, 4);
  details["bw_ratio"] = numpy_round(bw, 4);
  details["dark_ratio"] = numpy_round(dark, 4);
  details["color_count_actual"] = significant;
  details["gray_levels"] = grey_levels;
  details["grid_colors"] = grid;
  details["stamp_coverage"] = coverage.is_number_float() ? Json(numpy_round(coverage.get<double>(), 6)) : coverage;
  details["color_richness"] = richness;
  Json result = Json::object();
  result["type"] = choice.type;
  result["type_desc"] = choice.description;
  result["confidence"] = numpy_round(std::min(0.99, choice.confidence), 3);
  result["details"] = std::move(details);
  return result;
}

}  // namespace vexto::image
