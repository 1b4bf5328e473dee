// NumPy's statistics as the photo features take them, to the last bit:
// mean and std of float64 sequences, the linear percentile, and histogram's
// equal-width bins.
#pragma once

#include <vector>

namespace vexto::image {

// numpy.std of a float64 sequence (population).
double numpy_std(const std::vector<double>& values);

// numpy.percentile(values, q) with the default linear method; `values` is
// reordered.
double numpy_percentile(std::vector<double>& values, double q);

// numpy.histogram(values, bins, range=(lo, hi))'s bin assigner: the bin of
// one value (edges from linspace, the last bin closed), or -1 outside.
class EqualBins {
 public:
  EqualBins(int bins, double lo, double hi);
  int operator()(double value) const;
  double edge(int i) const { return edges_[i]; }

 private:
  int bins_;
  double lo_, hi_, norm_;
  std::vector<double> edges_;
};

}  // namespace vexto::image
