/*
 * Compares two sets of shapes in plain C++, with no Python objects and no state kept between
 * calls. Feature vectors are scored pairwise by shape_similarity, assign_shapes turns the grid of
 * scores into one-to-one matches, and shape_relationship classifies the two sets from the matched
 * indices and the set sizes. The callers link these steps and convert the data between them.
 */
#include "image/shapes/shape_matching.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/host_signals.h"
#include "image/common/linear_assignment.h"
#include "image/common/numpy_stats.h"

namespace vexto::image::shapes {

// Cosine similarity moved from [-1, 1] to [0, 1]: parallel vectors give 1, orthogonal ones such as
// (1, 0) and (0, 1) give 0.5, opposite ones 0. b must be at least as long as a.
double shape_similarity(std::span<const double> a, std::span<const double> b) {
  // In the same order as one pass each, in slices between which the
  // host's signals are polled (features of any length).
  constexpr size_t kSlice = size_t{1} << 18;
  double dot = 0, aa = 0, bb = 0;
  for (size_t start = 0; start < a.size(); start += kSlice) {
    // Skipping the first slice means vectors of up to 262144 values are never polled for here.
    if (start != 0) vexto::poll_host_signals();
    for (size_t i = start; i < std::min(a.size(), start + kSlice); ++i) dot += a[i] * b[i];
  }
  for (size_t start = 0; start < a.size(); start += kSlice) {
    if (start != 0) vexto::poll_host_signals();
    for (size_t i = start; i < std::min(a.size(), start + kSlice); ++i) aa += a[i] * a[i];
  }
  for (size_t start = 0; start < b.size(); start += kSlice) {
    if (start != 0) vexto::poll_host_signals();
    for (size_t i = start; i < std::min(b.size(), start + kSlice); ++i) bb += b[i] * b[i];
  }
  const double norm_a = std::sqrt(aa), norm_b = std::sqrt(bb);
  // Avoids 0 / 0. An all-zero vector therefore scores 0, lower than an orthogonal one.
  if (norm_a == 0 || norm_b == 0) return 0;
  return (dot / (norm_a * norm_b) + 1) / 2;
}

std::vector<ShapeMatch> assign_shapes(const std::vector<double>& similarity, std::span<const double> areas_a,
                                      std::span<const double> areas_b, double threshold) {
  const size_t n_a = areas_a.size(), n_b = areas_b.size();
  if (n_a == 0 || n_b == 0) return {};
  std::vector<double> cost(similarity.size());
  // The solver minimises total cost, so 1 - similarity makes it maximise total similarity.
  for (size_t k = 0; k < cost.size(); ++k) cost[k] = 1 - similarity[k];
  const Assignment pairs = linear_sum_assignment(cost.data(), n_a, n_b);
  std::vector<ShapeMatch> matches;
  for (size_t k = 0; k < pairs.rows.size(); ++k) {
    const int64_t i = pairs.rows[k], j = pairs.cols[k];
    const double sim = similarity[i * n_b + j];
    // The threshold applies after the assignment, and a dropped pair is not matched again. With
    // rows (0.9, 0.8) and (0.88, 0.1) the best total is 0.8 + 0.88; at 0.85 just the 0.88 pair
    // remains, although 0.9 was available.
    if (sim >= threshold) matches.push_back({i, j, sim, areas_a[i], areas_b[j]});
  }
  // Equal similarities keep the order in which the solver returned them.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const ShapeMatch& x, const ShapeMatch& y) { return x.similarity > y.similarity; });
  return matches;
}

const char* relation_name(Relation relation) {
  switch (relation) {
    case Relation::kIdentical: return "identical";
    case Relation::kAContainedInB: return "a_contained_in_b";
    case Relation::kBContainedInA: return "b_contained_in_a";
    case Relation::kPartialOverlap: return "partial_overlap";
    case Relation::kDisjoint: return "disjoint";
  }
  return "";
}

Relationship shape_relationship(std::span<const MatchedPair> matches, int64_t shapes_a, int64_t shapes_b) {
  // Sets count a repeated index once, whereas r.matched counts every pair given.
  std::set<int64_t> matched_a, matched_b;
  std::vector<double> similarities;
  for (const MatchedPair& m : matches) {
    matched_a.insert(m.index_a);
    matched_b.insert(m.index_b);
    similarities.push_back(m.similarity);
  }
  auto unmatched = [](const std::set<int64_t>& matched, int64_t n) {
    int64_t count = 0;
    for (int64_t i = 0; i < n; ++i) count += matched.count(i) == 0;
    return count;
  };
  Relationship r{};
  r.matched = static_cast<int64_t>(matches.size());
  r.shapes_a = shapes_a;
  r.shapes_b = shapes_b;
  r.unmatched_a = unmatched(matched_a, shapes_a);
  r.unmatched_b = unmatched(matched_b, shapes_b);
  // Without matches the average is NaN, and the caller sees it whenever the relation is not
  // disjoint.
  r.avg_similarity = similarities.empty() ? std::numeric_limits<double>::quiet_NaN() : numpy_mean(similarities);
  const auto all_a = static_cast<int64_t>(matched_a.size()) == shapes_a;
  const auto all_b = static_cast<int64_t>(matched_b.size()) == shapes_b;
  const std::string m = std::to_string(r.matched);
  // The order of these tests decides the empty cases: two empty sets are identical, and an empty A
  // against three shapes in B is contained, not disjoint. With 2 shapes in A, 5 in B and 2
  // matches, A is contained and B has 3 extra.
  if (all_a && all_b && shapes_a == shapes_b) {
    r.relation = Relation::kIdentical;
    r.description = "两张图片包含完全相同的形状集合";
  } else if (all_a && shapes_a < shapes_b) {
    r.relation = Relation::kAContainedInB;
    r.description = "图片A的所有" + m + "个形状都在图片B中，B有额外" + std::to_string(r.unmatched_b) + "个形状";
  } else if (all_b && shapes_b < shapes_a) {
    r.relation = Relation::kBContainedInA;
    r.description = "图片B的所有" + m + "个形状都在图片A中，A有额外" + std::to_string(r.unmatched_a) + "个形状";
  } else if (r.matched > 0) {
    r.relation = Relation::kPartialOverlap;
    r.description = "两张图片有" + m + "个共同形状，但互不包含";
  } else {
    r.relation = Relation::kDisjoint;
    r.description = "两张图片没有共同形状";
  }
  return r;
}

}  // namespace vexto::image::shapes
