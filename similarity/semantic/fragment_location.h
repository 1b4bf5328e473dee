// Locating a quoted fragment in a page's text: exactly first, then
// ignoring all whitespace, the hit mapped back to the page's own offsets.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace vexto::similarity {

// text.find(part), with the C library's scans for the first character and
// its comparisons, hearing Ctrl-C: a part that keeps almost matching costs
// the product of the two lengths.
size_t find_part(std::u32string_view text, std::u32string_view part);

// [start, end) of `fragment` (already stripped, non-empty) in `content`.
std::optional<std::pair<int64_t, int64_t>> locate_fragment(std::u32string_view content, std::u32string_view fragment);

}  // namespace vexto::similarity
