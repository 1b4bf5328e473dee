// Growing a shared seed into the longest passage both texts agree on,
// whitespace differences aside, never across a page marker.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexto::similarity {

// "\n" followed by "Page ": what opens a page inside a passage.
inline constexpr std::u32string_view kPageBreak = U"\nPage ";

// Passage bounds in both texts, ends exclusive (an end may lie past its
// text when the seed span did).
struct Extension {
  int64_t start1, end1, start2, end2;
};

// Extends the seed at pos1 (width len1 in text1) and pos2 (width len2 in
// text2) left and right. Positions must lie within [0, size] of their text.
Extension extend_seed(std::u32string_view text1, std::u32string_view text2, int64_t pos1, int64_t pos2, int64_t len1,
                      int64_t len2);

}  // namespace vexto::similarity
