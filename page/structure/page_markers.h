// The page markers of a page-marked document. Only a line that starts with
// "Page " and digits opens a page ("\n(Page \d+)" as the split cuts); text
// that mentions "Page 7" inside a line, or a footer "- Page 1 of 2 -", stays
// text of its page. Every reader of pages goes by this one rule.
#pragma once

#include <string_view>
#include <vector>

#include "core/regex.h"

namespace vexto::page {

// re.split with a pattern of one group: views into `text`.
std::vector<std::u32string_view> split_views(const Regex& re, std::u32string_view text);

// `lined` (a line feed, then the document) cut at its page markers: text,
// marker, text, marker, ..., text. The markers ("Page " and the number,
// without their line feed) are the parts at odd indexes.
std::vector<std::u32string_view> split_at_page_markers(std::u32string_view lined);

inline bool is_marker_part(size_t index) { return index % 2 == 1; }

}  // namespace vexto::page
