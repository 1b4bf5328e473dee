// Passages already extended in one comparison piece, to skip seed pairs they
// contain. Gives the answer of scanning every recorded range, for non-empty
// queries, with each range filed under every cell of a grid over both texts
// that it touches: a range containing a query contains the query's starts,
// so one cell holds every candidate.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vexto::similarity {

class CoveredRanges {
 public:
  explicit CoveredRanges(int64_t cell = 1024) : cell_(cell) {}

  void add(int64_t start1, int64_t end1, int64_t start2, int64_t end2);
  // Whether one range holds [start1, end1) and [start2, end2), both non-empty.
  bool covers(int64_t start1, int64_t end1, int64_t start2, int64_t end2) const;
  void clear() { cells_.clear(); }

 private:
  struct Range {
    int64_t start1, end1, start2, end2;
  };
  static uint64_t key(int64_t cell1, int64_t cell2) {
    return (static_cast<uint64_t>(cell1) << 32) ^ static_cast<uint64_t>(cell2);
  }
  int64_t cell_;
  std::unordered_map<uint64_t, std::vector<Range>> cells_;
};

}  // namespace vexto::similarity
