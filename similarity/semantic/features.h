// Text features of the semantic comparison: segmenter words, the TF-IDF
// term list, tender-domain concepts and numeric tokens, each as the host's
// own reading of the text gives them (code points, the host's whitespace,
// case mapping and digits).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::similarity {

// The segmenter's words of `text` that count as features: each segment
// stripped, kept lower-cased when it has two characters or more and is not
// all digits. When the segmenter's tables cannot be loaded, the runs of two
// or more ideographs (U+4E00..U+9FA5) or ASCII letters of the lower-cased
// text stand in; the next call tries the segmenter again.
std::vector<std::u32string> semantic_words(std::u32string_view text);

// The term list of a text: its feature words, then every 2-, 3- and 4-gram
// of the text without whitespace (case kept). Empty, with no segmentation,
// when the text is whitespace only.
class TermList {
 public:
  explicit TermList(std::u32string_view text);

  size_t size() const { return words_.size() + grams_; }
  std::u32string_view operator[](size_t i) const;
  // Empty when the text is whitespace only (nothing was segmented).
  const std::vector<std::u32string>& words() const { return words_; }
  const std::u32string& compact() const { return compact_; }

 private:
  std::u32string compact_;
  std::vector<std::u32string> words_;
  size_t grams_ = 0;
};

// The tender-domain concepts, in table order: a key and the literal
// wordings that name it.
inline constexpr int kConceptCount = 13;
const char* concept_key(int index);
// Bit i set when concept i is named in `text` (whitespace ignored).
uint16_t concept_mask(std::u32string_view text);

// Numbers with their unit, as they stand in the text, in text order.
std::vector<std::u32string_view> numeric_tokens(std::u32string_view text);

// The distinct numeric tokens of a text without their whitespace, sorted.
using NumericSet = std::vector<std::u32string>;
NumericSet numeric_set(std::u32string_view text);

// numeric_consistency of two texts from their sets.
double numeric_consistency(const NumericSet& left, const NumericSet& right);

// Elements common to two sorted ranges without repeats.
template <typename Sorted>
size_t sorted_common_count(const Sorted& a, const Sorted& b) {
  size_t common = 0;
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++common, ++i, ++j;
    }
  }
  return common;
}

// The Dice coefficient from set sizes: 1.0 for two empty sets, 0.0 when one
// is empty.
inline double dice(size_t common, size_t left, size_t right) {
  if (left == 0 && right == 0) return 1.0;
  if (left == 0 || right == 0) return 0.0;
  return static_cast<double>(2 * common) / static_cast<double>(left + right);
}

}  // namespace vexto::similarity
