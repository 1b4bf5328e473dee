// One image reduced for the directory comparison: its shapes, feature
// statistics and a short fingerprint of its areas, and the shape-count
// prefilter over many such signatures.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/shapes/shape_features.h"

namespace vexto::image::shapes {

struct SignatureStats {
  std::vector<double> mean;  // per feature component, over the shapes
  std::vector<double> std;   // population standard deviation
  std::vector<double> areas;  // ascending
  std::string areas_hash;     // first 8 hex digits of the MD5 of the areas' list text
};

// `features` holds one row of `dimension` values per shape, shape order.
SignatureStats signature_stats(const std::vector<double>& features, size_t dimension, std::vector<double> areas);

struct NativeSignature {
  std::vector<Shape> shapes;
  SignatureStats stats;
};

// Pairs (i, j) of entries whose shape counts differ by at most 2: within a
// count group each two once, then each entry with the groups of count + 1
// and count + 2; groups in order of first appearance.
std::vector<std::pair<size_t, size_t>> prefilter_pairs(const std::vector<int64_t>& shape_counts);

}  // namespace vexto::image::shapes
