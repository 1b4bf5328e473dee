/*
 * Smooths a histogram with a five-bin quadratic fit and picks its well-separated local maxima.
 * Both smoothing functions run one template that computes in double and differ only in the final
 * rounding of each bin. Neither step calls the other, so a caller that wants peaks of a smoothed
 * histogram smooths first and passes the result to the picker.
 */
#include "image/containment/peaks.h"

#include <algorithm>
#include <cstdlib>

namespace vexto::image {
namespace {

// SciPy's window-5 quadratic coefficients as its least-squares solve gives
// them, in the order its symmetric correlation uses: centre, outer, inner.
constexpr double kCentre = 0x1.f15f15f15f15bp-2;
constexpr double kOuter = -0x1.5f15f15f15f17p-4;
constexpr double kInner = 0x1.5f15f15f15f14p-2;

// The quadratic through five bins, evaluated at the first two of them.
constexpr double kEdge0[5] = {31, 9, -3, -5, 3};
constexpr double kEdge1[5] = {9, 13, 12, 6, -5};

template <class T, class Round>
std::vector<T> smooth(const std::vector<T>& x, Round round) {
  const size_t n = x.size();
  if (n <= 5) return x;
  std::vector<T> y(n);
  for (size_t i = 2; i + 2 < n; ++i) {
    double v = static_cast<double>(x[i]) * kCentre;
    v += (static_cast<double>(x[i - 2]) + static_cast<double>(x[i + 2])) * kOuter;
    v += (static_cast<double>(x[i - 1]) + static_cast<double>(x[i + 1])) * kInner;
    y[i] = round(v);
  }
  // Applies the edge weights to the outermost five bins, read inwards from either end. Each weight
  // set sums to 35, so dividing by 35 leaves a flat histogram flat.
  auto edge = [&](const double* weights, size_t at, bool from_end) {
    double v = 0;
    for (size_t k = 0; k < 5; ++k) v += weights[k] * static_cast<double>(from_end ? x[n - 1 - k] : x[k]);
    y[at] = round(v / 35);
  };
  edge(kEdge0, 0, false);
  edge(kEdge1, 1, false);
  edge(kEdge0, n - 1, true);
  edge(kEdge1, n - 2, true);
  return y;
}

}  // namespace

std::vector<double> savgol_smooth(const std::vector<double>& hist) {
  return smooth(hist, [](double v) { return v; });
}

std::vector<float> savgol_smooth_float32(const std::vector<float>& hist) {
  return smooth(hist, [](double v) { return static_cast<float>(v); });
}

std::vector<std::pair<size_t, double>> pick_peaks(const std::vector<double>& values, int num_peaks, int min_distance) {
  std::vector<std::pair<size_t, double>> candidates;
  // Writing the bound as i + 1 keeps an empty input from wrapping around. A plateau such as 1, 3,
  // 3, 1 gives no candidate.
  for (size_t i = 1; i + 1 < values.size(); ++i) {
    if (values[i] > values[i - 1] && values[i] > values[i + 1]) candidates.emplace_back(i, values[i]);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::pair<size_t, double>> peaks;
  for (const auto& c : candidates) {
    if (static_cast<int>(peaks.size()) >= num_peaks) break;
    bool too_close = std::any_of(peaks.begin(), peaks.end(), [&](const auto& p) {
      // With a distance of 2, peaks at bins 1 and 3 both stay; with 3, the weaker is dropped.
      return std::llabs(static_cast<long long>(c.first) - static_cast<long long>(p.first)) < min_distance;
    });
    if (!too_close) peaks.push_back(c);
  }
  return peaks;
}

}  // namespace vexto::image
