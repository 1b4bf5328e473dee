// What the two keyword locators share: the answer's items, the keyword
// pattern built from them, and the page-by-page search of a text window by
// that pattern and, where it finds nothing, by approximate containment.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/regex.h"

namespace vexto::page {

// remove_punctuation_ends_precise: white space, ASCII punctuation and
// 【】（）《》‘’“”！？。， trimmed from both ends.
std::u32string trim_punctuation_ends(std::u32string_view text);

// The answer split at "，", "," and line breaks, empty items kept.
std::vector<std::u32string> answer_items(std::u32string_view answer);

// Page markers of a text ("Page " and digits starting a line): where each
// starts and its page-number text, in order.
struct Marker {
  size_t at;
  std::u32string page;
};
std::vector<Marker> page_markers(std::u32string_view text);

// The page a window starting at `start` opens under: that of the last
// marker before it, "0" for text before the first marker.
std::u32string page_before(const std::vector<Marker>& markers, size_t start);

class KeywordSearch {
 public:
  // `removed`: the characters taken out of each keyword. Throws
  // std::invalid_argument when the pattern does not compile.
  KeywordSearch(std::u32string_view answer, std::u32string_view removed, double threshold);

  const std::u32string& pattern() const { return pattern_; }
  // Whether the pattern holds any keyword (else nothing is searched).
  bool searches() const { return pattern_.size() > 2; }

  // Searches `window` (stripped) part by part, the first part under page
  // `page`: a part the pattern matches adds its page once, else every
  // approximate hit adds it once and ",{match,score}" to `report`. `hits`
  // keeps what was found when a failure ends the search.
  void search(std::u32string_view window, std::u32string page, std::vector<std::u32string>& hits,
              std::u32string& report) const;

 private:
  bool keyword_in(std::u32string_view part) const;

  std::u32string pattern_;
  std::unique_ptr<Regex> regex_;
  std::vector<std::u32string> raw_items_;  // distinct, longer than 3, as answered
  double threshold_;
};

// The page-list item: hits sorted as text, joined by ",".
std::u32string page_list_item(std::vector<std::u32string> hits);

}  // namespace vexto::page
