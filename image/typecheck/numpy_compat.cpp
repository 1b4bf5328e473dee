#include "image/typecheck/numpy_compat.h"

#include <pybind11/numpy.h>

#include <cmath>

namespace py = pybind11;

namespace vexto::image {

namespace {

// std of float64 values already in one contiguous buffer, whose mean is
// `mean`: the squared deviations summed pairwise, divided in float64.
double std_from_mean(std::vector<double>& deviations, double mean) {
  for (double& v : deviations) {
    v -= mean;
    v *= v;
  }
  double n = static_cast<double>(deviations.size());
  return std::sqrt(numpy_sum(deviations.data(), deviations.size()) / n);
}

py::array_t<double> to_array(const std::vector<double>& v) { return py::array_t<double>(v.size(), v.data()); }

std::vector<double> from_array(const py::object& result) {
  py::array_t<double, py::array::c_style | py::array::forcecast> a(result);
  return std::vector<double>(a.data(), a.data() + a.size());
}

py::object numpy_function(const char* name) { return py::module_::import("numpy").attr(name); }

}  // namespace

std::vector<double> numpy_arctan2(const std::vector<double>& y, const std::vector<double>& x) {
  if (y.empty()) return {};
  py::gil_scoped_acquire gil;
  return from_array(numpy_function("arctan2")(to_array(y), to_array(x)));
}

std::vector<double> numpy_arccos(const std::vector<double>& values) {
  if (values.empty()) return {};
  py::gil_scoped_acquire gil;
  return from_array(numpy_function("arccos")(to_array(values)));
}

double numpy_mean(const std::vector<double>& values) {
  return numpy_sum(values.data(), values.size()) / static_cast<double>(values.size());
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

double numpy_std_uint8(const cv::Mat& values) {
  CV_Assert(values.type() == CV_8U);
  std::vector<double> v;
  v.reserve(values.total());
  double total = 0;  // integer-valued, so exact in any order
  for (int r = 0; r < values.rows; ++r) {
    const uint8_t* row = values.ptr<uint8_t>(r);
    for (int c = 0; c < values.cols; ++c) {
      v.push_back(row[c]);
      total += row[c];
    }
  }
  return std_from_mean(v, total / static_cast<double>(v.size()));
}

double numpy_std(const std::vector<int>& values) {
  std::vector<double> v(values.begin(), values.end());
  double total = 0;
  for (int x : values) total += x;
  return std_from_mean(v, total / static_cast<double>(v.size()));
}

NumpyHistogram numpy_histogram(const std::vector<double>& values, int bins, double lo, double hi) {
  if (lo == hi) {
    lo -= 0.5;
    hi += 0.5;
  }
  NumpyHistogram h;
  h.counts.assign(bins, 0);
  h.edges.resize(bins + 1);
  // linspace(lo, hi, bins + 1): k * step + lo, the last edge exactly hi.
  const double delta = hi - lo, step = delta / bins;
  for (int k = 0; k <= bins; ++k) h.edges[k] = step == 0 ? k / static_cast<double>(bins) * delta + lo : k * step + lo;
  h.edges[bins] = hi;
  const double norm = bins / (hi - lo);
  for (double v : values) {
    if (!(v >= lo && v <= hi)) continue;
    int i = static_cast<int>((v - lo) * norm);
    if (i == bins) --i;
    if (v < h.edges[i]) --i;
    if (v >= h.edges[i + 1] && i != bins - 1) ++i;
    ++h.counts[i];
  }
  return h;
}

std::array<long, 36> angle_histogram(const std::vector<double>& values) {
  constexpr int kBins = 36;
  constexpr double kFirst = -90, kLast = 90;
  const double norm = kBins / (kLast - kFirst);
  auto edge = [](int k) { return -90.0 + 5.0 * k; };  // linspace(-90, 90, 37), exact
  std::array<long, 36> counts{};
  for (double a : values) {
    if (!(a >= kFirst && a <= kLast)) continue;
    int i = static_cast<int>((a - kFirst) * norm);
    if (i == kBins) --i;
    if (a < edge(i)) --i;
    if (a >= edge(i + 1) && i != kBins - 1) ++i;
    ++counts[i];
  }
  return counts;
}

}  // namespace vexto::image
