// Viterbi decoding of runs of Han characters (U+4E00..U+9FD5) that the
// dictionary route leaves as single characters.
#pragma once

#include <string_view>
#include <vector>

#include "segment/segmenter.h"
#include "segment/tables.h"

namespace vexto::segment {

// Decoding arrays of hmm_words, kept by the caller between runs.
struct WordHmmScratch {
  std::vector<uint8_t> back, states;
};

// Words of a Han run under the four-state model (jieba.finalseg), as spans
// offset by `base`.
void hmm_words(const WordHmm& hmm, std::u32string_view run, uint32_t base, WordHmmScratch& scratch,
               std::vector<WordSpan>& out);

// Tagged words of a Han run under the tagging model (jieba.posseg).
void hmm_tagged_words(const Tables& t, std::u32string_view run, uint32_t base, std::vector<WordSpan>& out);

}  // namespace vexto::segment
