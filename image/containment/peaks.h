// Histogram peaks as the multi-bucket features find them: Savitzky-Golay
// smoothing (window 5, quadratic, fitted edges; as SciPy's savgol_filter
// computes it) and strict local maxima, strongest first, kept apart by a
// least bin distance.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace vexto::image {

// The smoothed histogram, for more than 5 bins (fewer come back unchanged).
// The float32 form rounds each smoothed bin to float32, as SciPy does for
// float32 input.
std::vector<double> savgol_smooth(const std::vector<double>& hist);
std::vector<float> savgol_smooth_float32(const std::vector<float>& hist);

// (bin, value) of at most `num_peaks` strict local maxima of `values`
// (first and last bin excluded), highest first (ties: lower bin first),
// each at least `min_distance` bins from every peak taken before it.
std::vector<std::pair<size_t, double>> pick_peaks(const std::vector<double>& values, int num_peaks,
                                                  int min_distance = 2);

}  // namespace vexto::image
