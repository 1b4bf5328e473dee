// Page-pair recall: every non-blank page of one text scored against every
// non-blank page of the other by seeds, words, concepts and numbers, and
// each first-text page's best pairs kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "similarity/semantic/features.h"
#include "similarity/semantic/page_spans.h"

namespace vexto::similarity {

// What the page score reads of one page: its distinct seeds and words as
// sorted ids of the caller's tables, its concepts and numbers.
struct PageFeatures {
  std::vector<int32_t> seeds;
  std::vector<int32_t> words;
  uint16_t concepts = 0;
  NumericSet numbers;
};

// The page score from two pages' features and the sizes of their seed and
// word intersections.
double page_score(const PageFeatures& a, const PageFeatures& b, size_t common_seeds, size_t common_words);

// The score of two page texts (seed length already raised to the minimum).
double page_similarity(std::u32string_view content1, std::u32string_view content2, int64_t lcs_length);

struct PagePair {
  size_t page1, page2;  // indices into the two cuts
  double score;         // rounded to 4 places
};

struct RecallSettings {
  double threshold = 0.35;
  // The host's slice [:top_k]: negative counts from the end, none keeps all.
  std::optional<int64_t> top_k = 3;
  int64_t lcs_length = 11;  // already raised to the minimum
  unsigned threads = 0;     // 0: the processors available
};

// Pairs by first-text page number, then descending score, then second-text
// page number. Runs without the GIL.
std::vector<PagePair> recall_page_pairs(std::u32string_view text1, const std::vector<PageSpan>& pages1,
                                        std::u32string_view text2, const std::vector<PageSpan>& pages2,
                                        const RecallSettings& settings);

}  // namespace vexto::similarity
