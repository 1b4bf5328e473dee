#include "image/textlines/line_detection.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/host_signals.h"
#include "image/common/numpy_stats.h"

namespace vexto::image {

std::vector<std::vector<size_t>> group_by_position(const std::vector<double>& positions, double threshold) {
  std::vector<std::vector<size_t>> groups;
  std::vector<bool> used(positions.size(), false);
  for (size_t i = 0; i < positions.size(); ++i) {
    if (used[i]) continue;
    used[i] = true;
    std::vector<size_t> group{i};
    for (size_t j = i + 1; j < positions.size(); ++j) {
      if ((j & 0x3FFF) == 0) poll_host_signals();
      if (!used[j] && std::abs(positions[j] - positions[i]) <= threshold) {
        group.push_back(j);
        used[j] = true;
      }
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

namespace {

// The band of every distinct truncated grouping coordinate, gathered with
// one sort and a sliding window instead of a pass over all points per value.
std::vector<Band> candidate_bands(const std::vector<double>& across, const std::vector<double>& along,
                                  const LineSettings& s, double total_extent) {
  size_t n = across.size();
  std::vector<std::pair<double, int64_t>> sorted(n);
  for (size_t i = 0; i < n; ++i) sorted[i] = {across[i], static_cast<int64_t>(i)};
  std::sort(sorted.begin(), sorted.end());
  std::vector<int64_t> by_across(n);
  for (size_t i = 0; i < n; ++i) by_across[i] = sorted[i].second;
  std::vector<int32_t> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = static_cast<int32_t>(across[i]);  // truncation toward zero
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());

  std::vector<Band> bands;
  size_t lo = 0, hi = 0;
  const double break_gap = 5 * s.distance_threshold;
  // The window's points ordered along the line, kept up to date as the
  // window slides, so no band is sorted from scratch.
  std::vector<std::pair<double, int64_t>> window;
  auto key = [&](int64_t row) { return std::make_pair(along[row], row); };
  for (int32_t value : values) {
    poll_host_signals();
    double c = value;
    // |y - c| <= tolerance, as two monotone bounds on the sorted coordinates.
    while (lo < n && across[by_across[lo]] - c < -s.tolerance) {
      if (lo < hi) window.erase(std::lower_bound(window.begin(), window.end(), key(by_across[lo])));
      ++lo;
    }
    hi = std::max(hi, lo);
    while (hi < n && across[by_across[hi]] - c <= s.tolerance) {
      poll_host_signals();  // an insertion moves the window's entries
      auto entry = key(by_across[hi]);
      window.insert(std::lower_bound(window.begin(), window.end(), entry), entry);
      ++hi;
    }
    size_t count = window.size();
    if (static_cast<double>(count) < s.min_line_points) continue;
    if (count == 0) throw pybind11::index_error("index 0 is out of bounds for axis 0 with size 0");
    Band band;
    band.rows.assign(by_across.begin() + lo, by_across.begin() + hi);
    band.along_order = window;
    const std::vector<std::pair<double, int64_t>>& run = band.along_order;
    band.start = run.front().first;
    band.end = run.back().first;
    band.extent = band.end - band.start;
    band.ratio = total_extent > 0 ? band.extent / total_extent : 0;
    for (size_t k = 1; k < count; ++k) {
      double gap = run[k].first - run[k - 1].first;
      if (gap > band.max_gap) band.max_gap = gap;
      if (gap > break_gap) band.continuous = false;
    }
    bool keep = band.ratio >= s.min_extent_ratio ||
                (band.continuous && static_cast<double>(count) >= s.min_line_points);
    if (!keep) continue;
    // A kept band holds its rows in input order, as NumPy averages them.
    std::sort(band.rows.begin(), band.rows.end());
    std::vector<double> grouping(count);
    for (size_t k = 0; k < count; ++k) grouping[k] = across[band.rows[k]];
    band.position = numpy_mean(grouping);
    bands.push_back(std::move(band));
  }
  return bands;
}

}  // namespace

Detection detect_lines(const std::vector<double>& across, const std::vector<double>& along,
                       const LineSettings& s) {
  Detection d;
  auto [min_it, max_it] = std::minmax_element(along.begin(), along.end());
  d.total_extent = *max_it - *min_it;
  d.bands = candidate_bands(across, along, s, d.total_extent);
  std::stable_sort(d.bands.begin(), d.bands.end(),
                   [](const Band& a, const Band& b) { return a.rows.size() > b.rows.size(); });

  std::vector<double> positions;
  for (const Band& b : d.bands) positions.push_back(b.position);
  // Merging hands a list of at most one record back unchanged: one group.
  for (std::vector<size_t>& members : group_by_position(positions, kDetectionMergeThreshold)) {
    DetectedLine line;
    std::vector<double> member_positions;
    for (size_t m : members) {
      const Band& b = d.bands[m];
      member_positions.push_back(b.position);
      line.ratio = std::max(line.ratio, b.ratio);
      line.point_count += static_cast<int64_t>(b.rows.size());
    }
    line.position = members.size() == 1 ? member_positions[0] : numpy_mean(member_positions);
    line.members = std::move(members);
    if (line.ratio >= s.min_extent_ratio || static_cast<double>(line.point_count) >= 2 * s.min_line_points) {
      d.lines.push_back(std::move(line));
    }
  }
  std::stable_sort(d.lines.begin(), d.lines.end(),
                   [](const DetectedLine& a, const DetectedLine& b) { return a.position < b.position; });
  return d;
}

}  // namespace vexto::image
