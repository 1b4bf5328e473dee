#include "image/classify/image_stats.h"

#include <opencv2/imgproc.hpp>

#include <vector>

#include "image/typecheck/numpy_compat.h"

namespace vexto::image {

float noise_std(const cv::Mat& gray) {
  cv::Mat median, gray_f, median_f, noise;
  cv::medianBlur(gray, median, 3);
  gray.convertTo(gray_f, CV_32F);
  median.convertTo(median_f, CV_32F);
  cv::subtract(gray_f, median_f, noise);
  return numpy_std_float32(noise);
}

namespace {

// Population variance of a continuous float64 image, as the host computes it.
double numpy_var(const cv::Mat& values) {
  CV_Assert(values.type() == CV_64F && values.isContinuous());
  const double* a = values.ptr<double>();
  const size_t n = values.total();
  const double mean = numpy_sum(a, n) / static_cast<double>(n);
  std::vector<double> squares(n);
  for (size_t i = 0; i < n; ++i) {
    const double d = a[i] - mean;
    squares[i] = d * d;
  }
  return numpy_sum(squares.data(), n) / static_cast<double>(n);
}

}  // namespace

double laplacian_variance(const cv::Mat& gray) {
  cv::Mat laplacian;
  cv::Laplacian(gray, laplacian, CV_64F);
  return numpy_var(laplacian);
}

double saturation_std(const cv::Mat& hsv) {
  cv::Mat saturation;
  cv::extractChannel(hsv, saturation, 1);
  return numpy_std_uint8(saturation);
}

}  // namespace vexto::image
