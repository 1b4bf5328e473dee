// SciPy's find_peaks, reproduced for the document analyzer's spectrum
// measures.
#pragma once

#include <cstddef>
#include <vector>

namespace vexto::image {

// scipy.signal.find_peaks(x, height=min_height)[0]: local maxima (a flat
// run counts once, at its lower middle index; the ends never count) whose
// value is at least `min_height`.
std::vector<size_t> find_peaks(const std::vector<double>& x, double min_height);

}  // namespace vexto::image
