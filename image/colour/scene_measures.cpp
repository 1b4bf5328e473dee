// Colour variety and edge-strength spread, the natural-scene measures.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "core/host_signals.h"
#include "image/colour/colour_counts.h"
#include "image/colour/document_checks.h"
#include "image/common/numpy_histogram.h"

namespace vexto::image {

long sampled_colour_variety(const cv::Mat& rgb) {
  // Scales the step with the shorter side: 1080 gives 10, while anything below 200 gives 1.
  // Without the lower bound, sides under 100 would give a step of 0.
  const int step = std::max(1, std::min(rgb.rows, rgb.cols) / 100);
  return distinct_quantised_colours(rgb, step);
}

std::vector<long> gradient_histogram(const cv::Mat& rgb) {
  CV_Assert(rgb.type() == CV_8UC3);
  // The channel mean in double precision, stored as float32.
  cv::Mat gray(rgb.rows, rgb.cols, CV_32F);
  for (int y = 0; y < rgb.rows; ++y) {
    poll_host_signals();
    const uchar* p = rgb.ptr<uchar>(y);
    float* g = gray.ptr<float>(y);
    for (int x = 0; x < rgb.cols; ++x, p += 3) g[x] = static_cast<float>((double(p[0]) + p[1] + p[2]) / 3.0);
  }
  cv::Mat sx, sy;
  // Derivatives are kept as signed doubles; an 8-bit output would clip the negative ones.
  cv::Sobel(gray, sx, CV_64F, 1, 0, 3);
  cv::Sobel(gray, sy, CV_64F, 0, 1, 3);
  std::vector<double> positive;
  for (int y = 0; y < gray.rows; ++y) {
    poll_host_signals();
    const double* a = sx.ptr<double>(y);
    const double* b = sy.ptr<double>(y);
    for (int x = 0; x < gray.cols; ++x) {
      const double m = std::sqrt(a[x] * a[x] + b[x] * b[x]);
      // Flat areas are left out, so they neither fill the first bin nor pull the lower end of the
      // range to zero.
      if (m > 0) positive.push_back(m);
    }
  }
  // No edges at all, as in a picture of one colour: callers get an empty vector, not 50 zero
  // counts.
  if (positive.empty()) return {};
  return numpy_histogram(positive, 50);
}

}  // namespace vexto::image
