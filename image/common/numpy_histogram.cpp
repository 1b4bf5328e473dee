/*
 * Sorts values into equal-width bins by scaling each to an index and then correcting that index
 * against the stored edges. Both histogram functions go through EqualBins; the one without a range
 * takes it from the data first.
 */
#include "image/common/numpy_histogram.h"

#include <algorithm>

namespace vexto::image {

namespace {

double widened_lo(double lo, double hi) { return lo == hi ? lo - 0.5 : lo; }
double widened_hi(double lo, double hi) { return lo == hi ? hi + 0.5 : hi; }

}  // namespace

// norm_ is computed from the widened lo_ and hi_, so these must stay declared before it. For lo =
// hi = 2 and 10 bins the range becomes 1.5 to 2.5 and norm_ is 10.
EqualBins::EqualBins(int bins, double lo, double hi)
    : bins_(bins), lo_(widened_lo(lo, hi)), hi_(widened_hi(lo, hi)), norm_(bins / (hi_ - lo_)), edges_(bins + 1) {
  // linspace(lo, hi, bins + 1): k * step + lo (k / bins * delta + lo when
  // the step underflows to zero), the last edge exactly hi.
  const double delta = hi_ - lo_, step = delta / bins;
  for (int k = 0; k <= bins; ++k) edges_[k] = step == 0 ? k / static_cast<double>(bins) * delta + lo_ : k * step + lo_;
  edges_[bins] = hi_;
}

int EqualBins::operator()(double value) const {
  // Negating the whole test makes NaN give -1 too, before the cast to int below.
  if (!(value >= lo_ && value <= hi_)) return -1;
  int i = static_cast<int>((value - lo_) * norm_);
  // A value equal to hi scales to bins_, one past the end, and belongs to the last bin.
  if (i == bins_) --i;
  // Rounding in the scaled index can land one bin off beside an edge; the stored edges decide.
  if (value < edges_[i]) --i;
  if (value >= edges_[i + 1] && i != bins_ - 1) ++i;
  return i;
}

NumpyHistogram numpy_histogram(const std::vector<double>& values, int bins, double lo, double hi) {
  const EqualBins bin_of(bins, lo, hi);
  NumpyHistogram h{std::vector<long>(bins, 0), bin_of.edges()};
  for (double v : values) {
    const int i = bin_of(v);
    if (i >= 0) ++h.counts[i];
  }
  return h;
}

std::vector<long> numpy_histogram(const std::vector<double>& values, int bins) {
  if (values.empty()) return std::vector<long>(bins, 0);
  auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  return numpy_histogram(values, bins, *lo, *hi).counts;
}

}  // namespace vexto::image
