// The pair scores of the semantic comparison, written as the host evaluates
// them so the doubles agree to the last bit (compiled without contraction).
#pragma once

#include <string_view>

#include "core/host_text.h"
#include "similarity/sequence_ratio.h"

namespace vexto::similarity {

// The TF-IDF cosine, the word overlap and the concept overlap, weighted.
inline double combined_score(double vector_score, double word_score, double concept_score) {
  return (vector_score * 0.25 + word_score * 0.25) + concept_score * 0.5;
}

// The least score of an accepted table pair: max(threshold, 0.6) as the
// host's max picks (the first argument unless the second is greater).
inline double table_bar(double threshold) { return 0.6 > threshold ? 0.6 : threshold; }

// Text units count as reworded, not copied, when their whitespace-free
// contents are less than 0.95 alike.
inline bool reworded(std::u32string_view content1, std::u32string_view content2) {
  return sequence_ratio(remove_host_space(content1), remove_host_space(content2)) < 0.95;
}

// Text pairs need this many shared concepts.
inline constexpr int kMinSharedConcepts = 4;

}  // namespace vexto::similarity
