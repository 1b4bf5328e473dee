// The line-to-page map of the unrelated-line locator: which page's page
// line each position (1-based, page lines counted) of a numbered list
// follows, and the reading of a line-range answer into pages.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::page {

class PageMap {
 public:
  // Pages in the order they first appear, each with its positions.
  struct Page {
    int64_t number;
    std::vector<int64_t> positions;
  };

  void add(int64_t page, int64_t position);
  const std::vector<Page>& pages() const { return pages_; }

  // The pages holding the lines `answer` names, ascending, joined by ",".
  // Throws RangeTextError for an item that cannot be read.
  std::u32string pages_of(std::u32string_view answer) const;

 private:
  std::vector<Page> pages_;
  std::vector<int64_t> page_at_;  // position -> index into pages_, -1 for none
};

// An unreadable item of a line-range text, with the host's message.
struct RangeTextError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Builds the map of a numbered list: a page line's page is the integer of
// its second word. Throws RangeTextError (ValueError) or std::out_of_range
// (IndexError) for a page line without one.
PageMap page_map_of(const std::vector<std::u32string>& lines);

}  // namespace vexto::page
