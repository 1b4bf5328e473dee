#include "image/crop/working_copy.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace vexto::image {

std::pair<cv::Mat, double> resize_if_needed(const cv::Mat& img, double max_size) {
  const int h = img.rows, w = img.cols;
  const int max_dim = std::max(h, w);
  if (max_dim <= max_size) return {img, 1.0};
  const double scale = max_size / max_dim;
  const int new_w = static_cast<int>(w * scale);
  const int new_h = static_cast<int>(h * scale);
  cv::Mat out;
  cv::resize(img, out, cv::Size(new_w, new_h), 0, 0, cv::INTER_AREA);
  return {out, scale};
}

}  // namespace vexto::image
