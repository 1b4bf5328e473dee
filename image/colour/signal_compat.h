// SciPy's find_peaks and NumPy's histogram, reproduced for the document
// analyzer's spectrum and gradient measures.
#pragma once

#include <cstddef>
#include <vector>

namespace vexto::image {

// scipy.signal.find_peaks(x, height=min_height)[0]: local maxima (a flat
// run counts once, at its lower middle index; the ends never count) whose
// value is at least `min_height`.
std::vector<size_t> find_peaks(const std::vector<double>& x, double min_height);

// numpy.histogram(values, bins)[0] with the range taken from the values
// (widened by 0.5 each way when they are all equal). `values` not empty.
std::vector<long> numpy_histogram(const std::vector<double>& values, int bins);

}  // namespace vexto::image
