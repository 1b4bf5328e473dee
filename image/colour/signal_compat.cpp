/*
 * Finds local maxima in one forward scan that treats a run of equal values as a single candidate.
 */
#include "image/colour/signal_compat.h"

namespace vexto::image {

std::vector<size_t> find_peaks(const std::vector<double>& x, double min_height) {
  std::vector<size_t> peaks;
  if (x.size() < 3) return peaks;
  const size_t last = x.size() - 1;
  size_t i = 1;
  while (i < last) {
    if (x[i - 1] < x[i]) {
      size_t ahead = i + 1;
      while (ahead < last && x[ahead] == x[i]) ++ahead;
      if (x[ahead] < x[i]) {
        // For {0, 1, 1, 0}, i is 1 and ahead is 3, giving index 1; a run of three ones gives 2.
        const size_t middle = (i + ahead - 1) / 2;
        if (x[middle] >= min_height) peaks.push_back(middle);
        // x[ahead] is lower than its left neighbour, so it can't start a peak and the increment
        // below may skip it.
        i = ahead;
      }
    }
    ++i;
  }
  return peaks;
}

}  // namespace vexto::image
