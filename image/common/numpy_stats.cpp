#include "image/common/numpy_stats.h"

#include <cmath>

namespace vexto::image {

namespace {

// var of float64 values already in one buffer of their own, which it
// overwrites with the squared deviations.
double var_in_place(std::vector<double>& values) {
  const double n = static_cast<double>(values.size());
  const double mean = numpy_sum(values.data(), values.size()) / n;
  for (double& v : values) {
    v -= mean;
    v *= v;
  }
  return numpy_sum(values.data(), values.size()) / n;
}

}  // namespace

double numpy_mean(const std::vector<double>& values) {
  return numpy_sum(values.data(), values.size()) / static_cast<double>(values.size());
}

double numpy_var(const double* values, size_t n) {
  std::vector<double> v(values, values + n);
  return var_in_place(v);
}

double numpy_std(const std::vector<double>& values) { return std::sqrt(numpy_var(values.data(), values.size())); }

double numpy_std(const std::vector<int>& values) {
  std::vector<double> v(values.begin(), values.end());
  return std::sqrt(var_in_place(v));
}

double numpy_std_uint8(const cv::Mat& values) {
  CV_Assert(values.type() == CV_8U);
  std::vector<double> v;
  v.reserve(values.total());
  for (int r = 0; r < values.rows; ++r) {
    const uint8_t* row = values.ptr<uint8_t>(r);
    v.insert(v.end(), row, row + values.cols);
  }
  return std::sqrt(var_in_place(v));
}

float numpy_std_float32(const cv::Mat& values) {
  CV_Assert(values.type() == CV_32F && values.isContinuous());
  const float* a = values.ptr<float>();
  size_t n = values.total();
  // The mean is divided as an array (float32 loop); the variance as a scalar
  // (promoted to float64, then back to float32).
  float mean = numpy_sum(a, n) / static_cast<float>(n);
  std::vector<float> squares(n);
  for (size_t i = 0; i < n; ++i) {
    float d = a[i] - mean;
    squares[i] = d * d;
  }
  float var = static_cast<float>(static_cast<double>(numpy_sum(squares.data(), n)) / static_cast<double>(n));
  return std::sqrt(var);
}

double numpy_percentile(std::vector<double>& values, double q) {
  const double index = (static_cast<double>(values.size()) - 1) * (q / 100);
  const double below = std::floor(index);
  const size_t previous = static_cast<size_t>(below);
  const size_t next = std::min(previous + 1, values.size() - 1);
  std::sort(values.begin(), values.end());
  const double a = values[previous], b = values[next], t = index - below;
  // NumPy's _lerp: from the nearer end, so that t = 1 gives b exactly.
  const double diff = b - a;
  return t >= 0.5 ? b - diff * (1 - t) : a + diff * t;
}

}  // namespace vexto::image
