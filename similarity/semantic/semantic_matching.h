// Semantic matching of two paged texts: units of both, TF-IDF vectors over
// their terms, every pair scored and vetted, the accepted pairs reduced so
// each unit span of either text is used once.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "similarity/semantic/page_spans.h"

namespace vexto::similarity {

// Spans of existing matches in one text, in their order.
struct CoveredSpan {
  double start, end;
};
bool is_covered(const std::vector<CoveredSpan>& covered, int64_t start, int64_t end);

struct SemanticMatch {
  PageNumber page1, page2;
  int64_t start1, end1, start2, end2;
  int64_t content_start1, content_end1, content_start2, content_end2;
  bool table;            // the first unit is a table
  double score;          // combined score, rounded to 4 places
  double number_score;   // rounded to 4 places
};

struct SemanticSettings {
  double threshold = 0.72;
  int64_t min_length = 40;  // already raised to the seed minimum
  unsigned threads = 0;     // 0: the processors available
};

// The de-duplicated semantic matches in page order. Runs without the GIL.
std::vector<SemanticMatch> find_semantic_matches(std::u32string_view text1, std::u32string_view text2,
                                                 const std::vector<CoveredSpan>& covered1,
                                                 const std::vector<CoveredSpan>& covered2,
                                                 const SemanticSettings& settings);

}  // namespace vexto::similarity
