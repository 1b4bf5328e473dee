#include "image/shapes/shape_signature.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/digest.h"
#include "core/host_signals.h"
#include "core/json_writer.h"

namespace vexto::image::shapes {

SignatureStats signature_stats(const std::vector<double>& features, size_t dimension, std::vector<double> areas) {
  SignatureStats out;
  const size_t rows = dimension == 0 ? 0 : features.size() / dimension;
  const double n = static_cast<double>(rows);
  // Column reductions run row after row, as NumPy's axis-0 reduction does.
  out.mean.assign(dimension, 0.0);
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c < dimension; ++c) out.mean[c] += features[r * dimension + c];
  for (double& m : out.mean) m /= n;
  out.std.assign(dimension, 0.0);
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < dimension; ++c) {
      const double d = features[r * dimension + c] - out.mean[c];
      out.std[c] += d * d;
    }
  }
  for (double& s : out.std) s = std::sqrt(s / n);
  std::sort(areas.begin(), areas.end());
  std::string text = "[";
  for (size_t i = 0; i < areas.size(); ++i) {
    if (i > 0) text += ", ";
    text += float_repr(areas[i]);
  }
  text += "]";
  out.areas_hash = md5_hex(text).substr(0, 8);
  out.areas = std::move(areas);
  return out;
}

std::vector<std::pair<size_t, size_t>> prefilter_pairs(const std::vector<int64_t>& shape_counts) {
  std::vector<int64_t> group_count;
  std::vector<std::vector<size_t>> groups;
  std::unordered_map<int64_t, size_t> group_of;
  for (size_t i = 0; i < shape_counts.size(); ++i) {
    auto [it, added] = group_of.try_emplace(shape_counts[i], groups.size());
    if (added) {
      groups.emplace_back();
      group_count.push_back(shape_counts[i]);
    }
    groups[it->second].push_back(i);
  }
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t g = 0; g < groups.size(); ++g) {
    const std::vector<size_t>& items = groups[g];
    for (size_t a = 0; a < items.size(); ++a) {
      poll_host_signals();
      for (size_t b = a + 1; b < items.size(); ++b) pairs.emplace_back(items[a], items[b]);
    }
    for (int64_t delta = 1; delta <= 2; ++delta) {
      auto other = group_of.find(group_count[g] + delta);
      if (other == group_of.end()) continue;
      for (size_t e1 : items) {
        poll_host_signals();
        for (size_t e2 : groups[other->second]) pairs.emplace_back(e1, e2);
      }
    }
  }
  return pairs;
}

}  // namespace vexto::image::shapes
