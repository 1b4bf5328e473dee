/*
 * Remembers pairs of ranges on a grid and tells whether a single stored pair contains a queried
 * one. Adding files a pair under every cell it touches, so a query need only search the cell of
 * its own start.
 */
#include "similarity/covered_ranges.h"

#include <algorithm>

namespace vexto::similarity {

void CoveredRanges::add(int64_t start1, int64_t end1, int64_t start2, int64_t end2) {
  // An empty range holds no non-empty query.
  if (end1 <= start1 || end2 <= start2) return;
  // Ends are exclusive, hence the -1: with cells of 100, [50, 100) stays in cell 0.
  for (int64_t c1 = start1 / cell_; c1 <= (end1 - 1) / cell_; ++c1)
    for (int64_t c2 = start2 / cell_; c2 <= (end2 - 1) / cell_; ++c2)
      cells_[key(c1, c2)].push_back({start1, end1, start2, end2});
}

bool CoveredRanges::covers(int64_t start1, int64_t end1, int64_t start2, int64_t end2) const {
  auto it = cells_.find(key(start1 / cell_, start2 / cell_));
  if (it == cells_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const Range& r) {
    return r.start1 <= start1 && end1 <= r.end1 && r.start2 <= start2 && end2 <= r.end2;
  });
}

}  // namespace vexto::similarity
