// NumPy's reductions, reproduced to the last bit: the pairwise summation of
// add.reduce, and mean, var, std and percentile as NumPy evaluates them.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/host_signals.h"

namespace vexto::image {

// add.reduce's inner loop over n contiguous values: summed pairwise in
// blocks of 128 with eight partial sums. With `poll`, the host's signals are
// polled (poll_host_signals) once per block of at most 2^20 values: the
// same halves, so the same sum.
template <class T>
T pairwise_sum(const T* a, size_t n, bool poll = false) {
  if (poll && n <= (size_t{1} << 20)) {
    poll_host_signals();
    poll = false;
  }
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
  return pairwise_sum(a, n2, poll) + pairwise_sum(a + n2, n - n2, poll);
}

// The reduction runs in chunks of the iterator's buffer size (8192), each
// summed pairwise and added to the running total. With `poll`, the host's
// signals are polled every 128 buffers.
template <class T>
T numpy_sum(const T* a, size_t n, bool poll = false) {
  constexpr size_t kBufferSize = 8192;
  T total = 0;
  for (size_t start = 0, k = 0; start < n; start += kBufferSize, ++k) {
    if (poll && k % 128 == 0) poll_host_signals();
    total += pairwise_sum(a + start, std::min(kBufferSize, n - start));
  }
  return total;
}

// numpy.mean of a float64 sequence.
double numpy_mean(const std::vector<double>& values);

// numpy.var (population) of n contiguous float64 values.
double numpy_var(const double* values, size_t n);

// numpy.std (population). Integer and 8-bit inputs are summed in float64,
// as NumPy promotes them; their sums are exact, so they share one routine.
double numpy_std(const std::vector<double>& values);
double numpy_std(const std::vector<int>& values);
double numpy_std_uint8(const cv::Mat& values);  // 8-bit single channel, any step

// numpy.std of a continuous CV_32F image. Kept apart: NumPy sums a float32
// array in float32, so its partial sums round differently.
float numpy_std_float32(const cv::Mat& values);

// numpy.percentile(values, q) with the default linear method; `values` is
// reordered.
double numpy_percentile(std::vector<double>& values, double q);

}  // namespace vexto::image
