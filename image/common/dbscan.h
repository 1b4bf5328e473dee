// Density clustering of integer points with the labels scikit-learn's
// DBSCAN gives (Euclidean metric): neighbours within `eps` inclusive, the
// point itself counted; core points with at least `min_samples` neighbours;
// clusters numbered in the input order of their first core point; a border
// point taken by the lowest-numbered cluster that reaches it; -1 for noise.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace vexto::image {

std::vector<int> dbscan_points(const std::vector<cv::Point>& points, double eps, int min_samples);

}  // namespace vexto::image
