// One-to-one matching of two images' shapes and the relation of the two
// shape sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vexto::image::shapes {

// (cosine + 1) / 2 of two equally long vectors; 0 when either is all zeros.
double shape_similarity(std::span<const double> a, std::span<const double> b);

struct ShapeMatch {
  int64_t index_a;  // positions in the lists compared
  int64_t index_b;
  double similarity;
  double area_a;
  double area_b;
};

// The above-threshold pairs of one optimal assignment over `similarity`
// (n_a x n_b, row by row), most similar first (ties by index_a). Throws
// std::invalid_argument for non-finite similarities.
std::vector<ShapeMatch> assign_shapes(const std::vector<double>& similarity, std::span<const double> areas_a,
                                      std::span<const double> areas_b, double threshold);

enum class Relation { kIdentical, kAContainedInB, kBContainedInA, kPartialOverlap, kDisjoint };

struct MatchedPair {
  int64_t index_a;
  int64_t index_b;
  double similarity;
};

struct Relationship {
  Relation relation;
  std::string description;
  int64_t matched;      // entries of the match list
  int64_t shapes_a;
  int64_t shapes_b;
  int64_t unmatched_a;  // positions of A no match names
  int64_t unmatched_b;
  double avg_similarity;  // NaN for no match
};

Relationship shape_relationship(std::span<const MatchedPair> matches, int64_t shapes_a, int64_t shapes_b);

const char* relation_name(Relation relation);

}  // namespace vexto::image::shapes
