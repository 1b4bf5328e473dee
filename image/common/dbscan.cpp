#include "image/common/dbscan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace vexto::image {

namespace {

// Every point's neighbours, itself included. scikit-learn compares squared
// distances with eps², exact for integer coordinates.
std::vector<std::vector<int>> neighbourhoods(const std::vector<cv::Point>& points, double eps) {
  const int n = static_cast<int>(points.size());
  const double eps2 = eps * eps;
  std::vector<int> by_x(n);
  std::iota(by_x.begin(), by_x.end(), 0);
  std::sort(by_x.begin(), by_x.end(), [&](int a, int b) { return points[a].x < points[b].x; });
  std::vector<std::vector<int>> out(n);
  for (int i = 0; i < n; ++i) out[i].push_back(i);
  // Only points whose x lies within eps can be neighbours: a sweep in x.
  for (int a = 0; a < n; ++a) {
    const cv::Point& p = points[by_x[a]];
    for (int b = a + 1; b < n; ++b) {
      const cv::Point& q = points[by_x[b]];
      const int64_t dx = int64_t(q.x) - p.x, dy = int64_t(q.y) - p.y;
      if (static_cast<double>(dx) > eps) break;
      if (static_cast<double>(dx * dx + dy * dy) <= eps2) {
        out[by_x[a]].push_back(by_x[b]);
        out[by_x[b]].push_back(by_x[a]);
      }
    }
  }
  return out;
}

}  // namespace

std::vector<int> dbscan_points(const std::vector<cv::Point>& points, double eps, int min_samples) {
  const std::vector<std::vector<int>> near = neighbourhoods(points, eps);
  const int n = static_cast<int>(points.size());
  std::vector<int> labels(n, -1);
  auto is_core = [&](int i) { return static_cast<int>(near[i].size()) >= min_samples; };
  // Clusters grow whole, one after the other, from the first unlabelled
  // core point in input order; a border point keeps the first label it gets.
  int next_label = 0;
  std::vector<int> stack;
  for (int i = 0; i < n; ++i) {
    if (labels[i] != -1 || !is_core(i)) continue;
    stack.assign(1, i);
    labels[i] = next_label;
    while (!stack.empty()) {
      const int p = stack.back();
      stack.pop_back();
      if (!is_core(p)) continue;
      for (int q : near[p]) {
        if (labels[q] != -1) continue;
        labels[q] = next_label;
        stack.push_back(q);
      }
    }
    ++next_label;
  }
  return labels;
}

}  // namespace vexto::image
