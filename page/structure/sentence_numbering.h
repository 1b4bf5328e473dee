// Numbering a sentence list: ids on sentences and table cells ("html"), or
// "N: element" lines ("text"). Page lines stay unnumbered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexto::page {

enum class NumberingWay { kHtml, kText };

std::vector<std::u32string> number_sentences(const std::vector<std::u32string>& sentences, NumberingWay way,
                                             std::u32string_view k1 = {}, std::u32string_view k2 = {});

inline bool is_page_line(std::u32string_view element) { return element.substr(0, 5) == U"Page "; }

}  // namespace vexto::page
