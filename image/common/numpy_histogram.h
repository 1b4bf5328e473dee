// numpy.histogram's equal-width bins, reproduced to the last bit: its
// linspace edges and its bin assignment, which corrects the scaled index
// against those edges.
#pragma once

#include <vector>

namespace vexto::image {

// The bin of one value for histogram(bins=bins, range=(lo, hi)), finite
// lo <= hi (lo - 0.5 to hi + 0.5 when they are equal, as NumPy widens
// them): edges from linspace, the last bin closed, -1 outside the range.
class EqualBins {
 public:
  EqualBins(int bins, double lo, double hi);
  int operator()(double value) const;
  double edge(int i) const { return edges_[i]; }
  const std::vector<double>& edges() const { return edges_; }

 private:
  int bins_;
  double lo_, hi_, norm_;
  std::vector<double> edges_;  // bins + 1
};

// numpy.histogram(values, bins=bins, range=(lo, hi)): values outside the
// range left out.
struct NumpyHistogram {
  std::vector<long> counts;
  std::vector<double> edges;  // bins + 1
};
NumpyHistogram numpy_histogram(const std::vector<double>& values, int bins, double lo, double hi);

// numpy.histogram(values, bins)[0]: the range from the least to the largest
// value (0 to 1 for no values).
std::vector<long> numpy_histogram(const std::vector<double>& values, int bins);

}  // namespace vexto::image
