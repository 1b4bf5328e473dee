/*
 * Prepares two texts for comparison and rates their likeness from their seeds. The constructor
 * drops whitespace, builds the seeds and keeps the offsets that lead back to the full text;
 * assess_similarity then needs only counts. Stage times form a chain in which each record starts
 * the next stage.
 */
#include "similarity/comparisons.h"

#include <algorithm>

namespace vexto::similarity {

TextPair::TextPair(std::u32string lined1, std::u32string lined2, int64_t lcs_length)
    : lined_{std::move(lined1), std::move(lined2)},
      lcs_length_(static_cast<int32_t>(std::min<int64_t>(clamp_lcs_length(lcs_length), INT32_MAX))) {
  CompactText compact[2] = {make_compact(text(0)), make_compact(text(1))};
  seeds_ = std::make_unique<SeedIds>(compact[0].chars, compact[1].chars, lcs_length_);
  seeds_->keep_shared_first();
  for (int k = 0; k < 2; ++k) offsets_[k] = std::move(compact[k].offsets);
}

void TextPair::swap_texts() {
  std::swap(lined_[0], lined_[1]);
  std::swap(offsets_[0], offsets_[1]);
  seeds_->swap_texts();
}

int32_t TextPair::compact_index_at(int k, int32_t offset) const {
  const auto& offsets = offsets_[k];
  // Counts the non-whitespace characters before `offset`: with offsets 0, 1, 3, both 2 and 3 give
  // 2.
  return static_cast<int32_t>(std::lower_bound(offsets.begin(), offsets.end(), offset) - offsets.begin());
}

void StageTimes::record(const char* name) {
  auto now = std::chrono::steady_clock::now();
  stages_.push_back({name, std::chrono::duration<double>(now - start_).count(), false});
  start_ = now;
}

Assessment assess_similarity(const TextPair& pair) {
  const SeedIds& ids = pair.seeds();
  auto share = [&](int k) { return ids.count(k) ? static_cast<double>(ids.shared()) / ids.count(k) : 0.0; };
  Assessment out{share(0), ids.count(0) == 0, 1};
  // Only a strictly larger share wins, and being above zero it is never the integer 0.
  if (share(1) > out.similarity) out = {share(1), false, 1};
  // Starts from 1, so "a\nb" has 2 lines and an empty text 1.
  out.lines += std::count(pair.text(0).begin(), pair.text(0).end(), U'\n');
  return out;
}

}  // namespace vexto::similarity
