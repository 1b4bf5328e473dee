#include "similarity/sequence_ratio.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/host_signals.h"

namespace vexto::similarity {
namespace {

struct Block {
  int32_t i, j, size;
};

// Positions of every character of `b`, grouped by character, ascending.
class CharPositions {
 public:
  explicit CharPositions(std::u32string_view b) {
    for (int32_t j = 0; j < static_cast<int32_t>(b.size()); ++j) lists_[b[j]].push_back(j);
  }
  const std::vector<int32_t>* find(char32_t c) const {
    auto it = lists_.find(c);
    return it == lists_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<char32_t, std::vector<int32_t>> lists_;
};

class LongestMatch {
 public:
  LongestMatch(std::u32string_view a, std::u32string_view b)
      : a_(a), positions_(b), prev_(b.size() + 1, 0), cur_(b.size() + 1, 0) {}

  // The longest block in a[alo, ahi) × b[blo, bhi); ties go to the smallest
  // i, then the smallest j, because only a strictly longer run replaces it.
  Block find(int32_t alo, int32_t ahi, int32_t blo, int32_t bhi) {
    Block best{alo, blo, 0};
    for (int32_t i = alo; i < ahi; ++i) {
      poll_host_signals();  // two long texts take seconds
      const std::vector<int32_t>* js = positions_.find(a_[i]);
      if (js != nullptr) {
        for (auto it = std::lower_bound(js->begin(), js->end(), blo); it != js->end() && *it < bhi; ++it) {
          int32_t j = *it;
          int32_t k = prev_[j] + 1;  // prev_[j] holds the run ending at j - 1
          cur_[j + 1] = k;
          cur_touched_.push_back(j + 1);
          if (k > best.size) best = {i - k + 1, j - k + 1, k};
        }
      }
      for (int32_t t : prev_touched_) prev_[t] = 0;
      prev_touched_.clear();
      std::swap(prev_, cur_);
      std::swap(prev_touched_, cur_touched_);
    }
    for (int32_t t : prev_touched_) prev_[t] = 0;
    prev_touched_.clear();
    return best;
  }

 private:
  std::u32string_view a_;
  CharPositions positions_;
  std::vector<int32_t> prev_, cur_;
  std::vector<int32_t> prev_touched_, cur_touched_;
};

}  // namespace

int64_t matching_characters(std::u32string_view a, std::u32string_view b) {
  if (a.empty() || b.empty()) return 0;
  if (a == b) return static_cast<int64_t>(a.size());
  LongestMatch longest(a, b);
  struct Range {
    int32_t alo, ahi, blo, bhi;
  };
  std::vector<Range> queue{{0, static_cast<int32_t>(a.size()), 0, static_cast<int32_t>(b.size())}};
  int64_t matched = 0;
  while (!queue.empty()) {
    Range r = queue.back();
    queue.pop_back();
    Block m = longest.find(r.alo, r.ahi, r.blo, r.bhi);
    if (m.size == 0) continue;
    matched += m.size;
    if (r.alo < m.i && r.blo < m.j) queue.push_back({r.alo, m.i, r.blo, m.j});
    if (m.i + m.size < r.ahi && m.j + m.size < r.bhi) queue.push_back({m.i + m.size, r.ahi, m.j + m.size, r.bhi});
  }
  return matched;
}

double sequence_ratio(std::u32string_view a, std::u32string_view b) {
  int64_t total = static_cast<int64_t>(a.size() + b.size());
  if (total == 0) return 1.0;
  return 2.0 * static_cast<double>(matching_characters(a, b)) / static_cast<double>(total);
}

}  // namespace vexto::similarity
