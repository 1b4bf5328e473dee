// Page markers of a paged text: the split into pieces at marker lines, and
// the page number of every character.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vexto::similarity {

// One item of splitting a line feed followed by the text at every line feed
// that begins "Page " and digits: the marker text itself ("Page 12") or the
// text between markers. Offsets are the text's; the first piece starts at -1,
// the line feed put in front. A piece that is "Page " and digits and nothing
// else counts as a marker, whichever item it is.
struct Piece {
  int32_t start;
  int32_t end;
  bool is_marker;
  int32_t page;  // the marker's number; 0 for content
};
std::vector<Piece> split_pages(std::u32string_view text);

// The integer value of a run of decimal digits of any script; saturates at
// the int32 maximum.
int32_t decimal_value(std::u32string_view digits);

// Page of every character: the number of the last "Page <digits>" marker
// that starts at or before it, 0 before the first.
std::vector<int32_t> build_page_map(std::u32string_view text);

inline int32_t page_at(const std::vector<int32_t>& pages, int64_t pos) {
  return pos >= 0 && pos < static_cast<int64_t>(pages.size()) ? pages[pos] : 0;
}

// Page of a match starting at `start`: where the map says 0 there, the page
// of the first non-whitespace character from `start` on.
int32_t page_for_match_start(const std::vector<int32_t>& pages, std::u32string_view text, int64_t start);

}  // namespace vexto::similarity
