// The pages of a paged text as the semantic side cuts it: one span per
// "Page <digits>" marker, from just past the marker to the next one.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::similarity {

// A marker's page number as the host's int() reads its digits, of any size:
// ASCII digits without leading zeros ("" is 0).
struct PageNumber {
  std::string digits;

  std::strong_ordering operator<=>(const PageNumber& other) const {
    if (auto c = digits.size() <=> other.digits.size(); c != 0) return c;
    return digits.compare(other.digits) <=> 0;
  }
  bool operator==(const PageNumber&) const = default;
};

struct PageSpan {
  PageNumber page;
  int64_t start;  // just past the marker
  int64_t end;    // where the next marker begins, or the end of the text
};

// The spans in text order; one span of page 0 over the whole text when it
// has no marker. Text before the first marker belongs to no span.
std::vector<PageSpan> cut_pages(std::u32string_view text);

}  // namespace vexto::similarity
