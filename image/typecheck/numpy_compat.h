// NumPy's reductions, reproduced to the last bit for the check's measures:
// the pairwise summation of add.reduce, std and mean as NumPy evaluates them,
// and histogram's bin assignment.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace vexto::image {

// add.reduce's inner loop over n contiguous values: summed pairwise in
// blocks of 128 with eight partial sums.
template <class T>
T pairwise_sum(const T* a, size_t n) {
  if (n < 8) {
    T res = 0;
    for (size_t i = 0; i < n; ++i) res += a[i];
    return res;
  }
  if (n <= 128) {
    T r[8];
    for (int j = 0; j < 8; ++j) r[j] = a[j];
    size_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (int j = 0; j < 8; ++j) r[j] += a[i + j];
    T res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a[i];
    return res;
  }
  size_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_sum(a, n2) + pairwise_sum(a + n2, n - n2);
}

// The reduction runs in chunks of the iterator's buffer size (8192), each
// summed pairwise and added to the running total.
template <class T>
T numpy_sum(const T* a, size_t n) {
  constexpr size_t kBufferSize = 8192;
  T total = 0;
  for (size_t start = 0; start < n; start += kBufferSize)
    total += pairwise_sum(a + start, std::min(kBufferSize, n - start));
  return total;
}

// numpy.mean of a float64 sequence.
double numpy_mean(const std::vector<double>& values);

// numpy.std of a continuous CV_32F image: float32 throughout, as NumPy
// computes it for a float32 array.
float numpy_std_float32(const cv::Mat& values);

// numpy.std of an 8-bit single-channel image (any step): float64 arithmetic.
double numpy_std_uint8(const cv::Mat& values);

// numpy.std of a few integers.
double numpy_std(const std::vector<int>& values);

// numpy.arctan2 and numpy.arccos, element by element. NumPy's own SIMD
// kernels differ from the C library in the last bit, so these call NumPy
// itself; they take the GIL for the one call.
std::vector<double> numpy_arctan2(const std::vector<double>& y, const std::vector<double>& x);
std::vector<double> numpy_arccos(const std::vector<double>& values);

// numpy.histogram(values, bins=bins, range=(lo, hi)) for finite lo <= hi:
// NumPy's linspace edges (lo - 0.5 to hi + 0.5 when lo equals hi) and its
// bin assignment, values outside the range left out.
struct NumpyHistogram {
  std::vector<long> counts;
  std::vector<double> edges;  // bins + 1
};
NumpyHistogram numpy_histogram(const std::vector<double>& values, int bins, double lo, double hi);

// numpy.histogram(values, bins=36, range=(-90, 90)) counts.
std::array<long, 36> angle_histogram(const std::vector<double>& values);

}  // namespace vexto::image
