// Locating a quoted fragment in a page's text: exactly first, then
// ignoring all whitespace, the hit mapped back to the page's own offsets.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace vexto::similarity {

// [start, end) of `fragment` (already stripped, non-empty) in `content`.
std::optional<std::pair<int64_t, int64_t>> locate_fragment(std::u32string_view content, std::u32string_view fragment);

}  // namespace vexto::similarity
