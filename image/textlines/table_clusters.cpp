#include "image/textlines/table_clusters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace vexto::image {

std::vector<int> dbscan_1d(const std::vector<double>& values, double eps, int min_samples) {
  const size_t n = values.size();
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[a] < values[b]; });
  auto value = [&](size_t k) { return values[order[k]]; };

  // On one axis a neighbourhood is a run of the sorted values.
  std::vector<bool> core(n, false);  // by sorted position
  size_t lo = 0, hi = 0;
  for (size_t k = 0; k < n; ++k) {
    while (std::abs(value(k) - value(lo)) > eps) ++lo;
    hi = std::max(hi, k);
    while (hi + 1 < n && std::abs(value(hi + 1) - value(k)) <= eps) ++hi;
    core[k] = static_cast<int>(hi - lo + 1) >= min_samples;
  }

  // Core points chain into one cluster exactly when neighbouring core points
  // (in sorted order) lie within eps of each other.
  std::vector<int> component(n, -1);
  int components = 0;
  size_t last_core = n;
  for (size_t k = 0; k < n; ++k) {
    if (!core[k]) continue;
    if (last_core == n || std::abs(value(k) - value(last_core)) > eps) ++components;
    component[k] = components - 1;
    last_core = k;
  }
  // Clusters are numbered in the input order of their first core point.
  std::vector<size_t> first_seen(components, std::numeric_limits<size_t>::max());
  for (size_t k = 0; k < n; ++k) {
    if (component[k] >= 0) first_seen[component[k]] = std::min(first_seen[component[k]], order[k]);
  }
  std::vector<int> by_first(components);
  std::iota(by_first.begin(), by_first.end(), 0);
  std::sort(by_first.begin(), by_first.end(), [&](int a, int b) { return first_seen[a] < first_seen[b]; });
  std::vector<int> label_of(components);
  for (int l = 0; l < components; ++l) label_of[by_first[l]] = l;

  std::vector<int> labels(n, -1);
  // The nearest core point on each side decides a border point: the
  // cluster expanded first (the smaller label) takes it.
  std::vector<size_t> left_core(n, n), right_core(n, n);
  for (size_t k = 0, seen = n; k < n; ++k) {
    if (core[k]) seen = k;
    left_core[k] = seen;
  }
  for (size_t k = n, seen = n; k-- > 0;) {
    if (core[k]) seen = k;
    right_core[k] = seen;
  }
  for (size_t k = 0; k < n; ++k) {
    if (core[k]) {
      labels[order[k]] = label_of[component[k]];
      continue;
    }
    int best = -1;
    for (size_t side : {left_core[k], right_core[k]}) {
      if (side == n || std::abs(value(side) - value(k)) > eps) continue;
      int label = label_of[component[side]];
      if (best < 0 || label < best) best = label;
    }
    labels[order[k]] = best;
  }
  return labels;
}

}  // namespace vexto::image
