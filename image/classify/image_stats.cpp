/*
 * Reduces an image to one spread figure by deriving a single plane and passing it to the
 * NumPy-style helpers.
 */
#include "image/classify/image_stats.h"

#include <opencv2/imgproc.hpp>

#include "image/common/numpy_stats.h"

namespace vexto::image {

double laplacian_variance(const cv::Mat& gray) {
  cv::Mat laplacian;
  // Floating point keeps negative responses, which 8-bit output would clip to 0.
  cv::Laplacian(gray, laplacian, CV_64F);
  return numpy_var(laplacian.ptr<double>(), laplacian.total());
}

double saturation_std(const cv::Mat& hsv) {
  cv::Mat saturation;
  cv::extractChannel(hsv, saturation, 1);
  return numpy_std_uint8(saturation);
}

}  // namespace vexto::image
