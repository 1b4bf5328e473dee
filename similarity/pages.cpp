/*
 * Splits a paged text at its marker lines and works out which page a character belongs to. The two
 * readings of the markers are independent: split_pages takes a marker only where a line begins,
 * while build_page_map takes "Page " and digits wherever they occur, mid-line included. Both get
 * the number from decimal_value, and page_for_match_start searches a finished map.
 */
#include "similarity/pages.h"

#include <algorithm>
#include <climits>
#include <string>

#include "core/host_text.h"
#include "core/regex.h"

namespace vexto::similarity {

int32_t decimal_value(std::u32string_view digits) {
  int64_t value = 0;
  for (char32_t c : digits) {
    value = value * 10 + decimal_digit_value(c);
    // Tested after every digit, so value is at most INT32_MAX before the next multiplication and
    // the 64-bit sum cannot overflow, however long the run.
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

std::vector<Piece> split_pages(std::u32string_view text) {
  static const Regex marker_line(std::string_view("\\n(Page \\d+)"));
  static const Regex marker(std::string_view("Page \\d+"));
  std::u32string lined;
  lined.reserve(text.size() + 1);
  lined.push_back(U'\n');
  lined.append(text);

  std::vector<Piece> pieces;
  auto add = [&](long start, long end) {
    // Offsets in lined are one ahead of the text's. "Page 1\nab" gives an empty piece at -1..-1,
    // the marker at 0..6 and content at 6..9, which keeps its leading line feed.
    Piece piece{static_cast<int32_t>(start - 1), static_cast<int32_t>(end - 1), false, 0};
    std::u32string_view body(lined.data() + start, end - start);
    if (marker.fullmatch(body)) {
      piece.is_marker = true;
      piece.page = decimal_value(body.substr(5));
    }
    pieces.push_back(piece);
  };
  long prev = 0;
  for (const auto& m : marker_line.find_all(lined)) {
    add(prev, m.start());
    add(m.spans[1].first, m.spans[1].second);
    prev = m.end();
  }
  add(prev, static_cast<long>(lined.size()));
  return pieces;
}

std::vector<int32_t> build_page_map(std::u32string_view text) {
  static const Regex marker(std::string_view("Page \\d+"));
  std::vector<int32_t> pages(text.size(), 0);
  auto markers = marker.find_all(text);
  for (size_t k = 0; k < markers.size(); ++k) {
    int32_t page = decimal_value(markers[k].group(text).substr(5));
    size_t end = k + 1 < markers.size() ? markers[k + 1].start() : text.size();
    std::fill(pages.begin() + markers[k].start(), pages.begin() + end, page);
  }
  return pages;
}

int32_t page_for_match_start(const std::vector<int32_t>& pages, std::u32string_view text, int64_t start) {
  int32_t page = page_at(pages, start);
  if (page > 0) return page;
  int64_t pos = start;
  for (; pos < static_cast<int64_t>(text.size()) && is_host_space(text[pos]); ++pos) {
    page = page_at(pages, pos);
    if (page > 0) return page;
  }
  return page_at(pages, pos);
}

}  // namespace vexto::similarity
