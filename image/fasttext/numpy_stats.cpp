#include "image/fasttext/numpy_stats.h"

#include <algorithm>
#include <cmath>

#include "image/typecheck/numpy_compat.h"

namespace vexto::image {

double numpy_std(const std::vector<double>& values) {
  const double mean = numpy_mean(values);
  std::vector<double> squares(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    double d = values[i] - mean;
    squares[i] = d * d;
  }
  return std::sqrt(numpy_sum(squares.data(), squares.size()) / static_cast<double>(squares.size()));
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

EqualBins::EqualBins(int bins, double lo, double hi)
    : bins_(bins), lo_(lo), hi_(hi), norm_(bins / (hi - lo)), edges_(bins + 1) {
  const double step = (hi - lo) / bins;
  for (int i = 0; i <= bins; ++i) edges_[i] = i * step + lo;
  edges_[bins] = hi;
}

int EqualBins::operator()(double value) const {
  if (!(value >= lo_ && value <= hi_)) return -1;
  int i = static_cast<int>((value - lo_) * norm_);
  if (i == bins_) --i;
  if (value < edges_[i]) --i;
  if (value >= edges_[i + 1] && i != bins_ - 1) ++i;
  return i;
}

}  // namespace vexto::image
