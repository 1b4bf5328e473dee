#include "image/colour/signal_compat.h"

#include <algorithm>

namespace vexto::image {

std::vector<size_t> find_peaks(const std::vector<double>& x, double min_height) {
  std::vector<size_t> peaks;
  if (x.size() < 3) return peaks;
  const size_t last = x.size() - 1;
  size_t i = 1;
  while (i < last) {
    if (x[i - 1] < x[i]) {
      size_t ahead = i + 1;
      while (ahead < last && x[ahead] == x[i]) ++ahead;
      if (x[ahead] < x[i]) {
        const size_t middle = (i + ahead - 1) / 2;
        if (x[middle] >= min_height) peaks.push_back(middle);
        i = ahead;
      }
    }
    ++i;
  }
  return peaks;
}

std::vector<long> numpy_histogram(const std::vector<double>& values, int bins) {
  auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  double first = *lo, last = *hi;
  if (first == last) {
    first -= 0.5;
    last += 0.5;
  }
  // linspace(first, last, bins + 1): i * step + first, the last edge exact.
  const double step = (last - first) / bins;
  std::vector<double> edges(bins + 1);
  for (int i = 0; i < bins; ++i) edges[i] = i * step + first;
  edges[bins] = last;
  const double norm = bins / (last - first);
  std::vector<long> counts(bins, 0);
  for (double v : values) {
    if (!(v >= first && v <= last)) continue;
    long k = static_cast<long>((v - first) * norm);
    if (k == bins) --k;
    if (v < edges[k]) --k;
    if (v >= edges[k + 1] && k != bins - 1) ++k;
    ++counts[k];
  }
  return counts;
}

}  // namespace vexto::image
