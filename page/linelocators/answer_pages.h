// Mapping an answer's element numbers back to the pages that hold them.
//
// The numbered list is read once: each element's page (from the page line
// before it) and the ids an answer can name in it. An answer is then an
// interval set looked up per id, so a range such as 1-100000000 costs
// nothing beyond the document's own ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "page/ranges/page_set.h"
#include "page/structure/sentence_numbering.h"

namespace vexto::page {

class ElementIndex {
 public:
  ElementIndex(const std::vector<std::u32string>& numbered, NumberingWay way);

  // The page list of an answer naming `numbers`: the pages of the elements
  // they name, ascending, joined by ","; empty when fewer than
  // `min_numbers` numbers are named.
  std::u32string pages(const PageSet& numbers, int64_t min_numbers) const;

 private:
  struct Id {
    int64_t id;
    int64_t page;
  };
  std::vector<Id> ids_;  // in list order; only ids under a page line
};

// The numbers an answer names, read whole (warnings printed).
PageSet answer_numbers(std::u32string_view answer);

// How many numbers a set holds (saturating).
int64_t count_numbers(const PageSet& numbers);

// The texts of the answered sentences and cells of a chunk, in order.
std::vector<std::u32string> answered_texts(std::u32string_view chunk, const PageSet& numbers);

// The number of the first "Page (\d+)" of a page line, or -1 when it has none.
int64_t page_line_number(std::u32string_view line);

std::u32string decimal_text(int64_t n);

}  // namespace vexto::page
