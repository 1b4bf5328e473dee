// Numbering a sentence list: ids on sentences and table cells ("html"), or
// "N: element" lines ("text"). Page lines stay unnumbered. The list and its
// elements stay host strings: most elements only gain a prefix and suffix.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

namespace vexto::page {

enum class NumberingWay { kHtml, kText };

// fullid_sentences. `k1` and `k2` (host strings) frame each id of the
// html way. GIL held.
pybind11::list number_sentences(pybind11::handle sentences, NumberingWay way, pybind11::handle k1,
                                pybind11::handle k2);

inline bool is_page_line(std::u32string_view element) { return element.substr(0, 5) == U"Page "; }

}  // namespace vexto::page
