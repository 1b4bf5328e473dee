// Density clustering of one coordinate with the labels scikit-learn's DBSCAN
// gives: neighbours within `eps` (inclusive, the point itself counted), core
// points with at least `min_samples` neighbours, clusters numbered in the
// input order of their first core point, a border point taken by the first
// cluster that reaches it, -1 for noise.
#pragma once

#include <vector>

namespace vexto::image {

std::vector<int> dbscan_1d(const std::vector<double>& values, double eps, int min_samples);

}  // namespace vexto::image
