/*
 * Cuts a text at its page markers: one regex pass finds them all, and each span then runs from its
 * marker's end to the next marker's start, so no span contains its own marker.
 */
#include "similarity/semantic/page_spans.h"

#include "core/host_text.h"
#include "core/regex.h"

namespace vexto::similarity {
namespace {

PageNumber page_number(std::u32string_view digits) {
  PageNumber number;
  for (char32_t c : digits) {
    int value = decimal_digit_value(c);
    // Dropping leading zeros keeps the size-first ordering of PageNumber valid: "007" becomes "7"
    // and "000" becomes "".
    if (number.digits.empty() && value == 0) continue;
    number.digits.push_back(static_cast<char>('0' + value));
  }
  return number;
}

}  // namespace

std::vector<PageSpan> cut_pages(std::u32string_view text) {
  static const Regex marker(std::string_view("Page \\d+"));
  std::vector<Regex::Match> markers = marker.find_all(text);
  const int64_t length = static_cast<int64_t>(text.size());
  if (markers.empty()) return {PageSpan{PageNumber{}, 0, length}};
  std::vector<PageSpan> pages;
  pages.reserve(markers.size());
  for (size_t i = 0; i < markers.size(); ++i) {
    const Regex::Match& m = markers[i];
    int64_t end = i + 1 < markers.size() ? markers[i + 1].start() : length;
    // The first five characters are "Page ", so "Page 12" leaves "12".
    pages.push_back({page_number(m.group(text).substr(5)), m.end(), end});
  }
  return pages;
}

}  // namespace vexto::similarity
