// Tests on a passage about to be reported: residue of the document
// conversion, and table-of-contents entries with dot leaders.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexto::similarity {

// False when the passage, without heading marks, rules, "None" cells and
// whitespace, is shorter than `min_real_length` or mostly punctuation.
bool is_quality_match(std::u32string_view content, int64_t min_real_length = 5);

// True for a passage holding a run of `min_dots` full stops that is short
// or whose dot runs make at least 5 % of it.
bool is_likely_table_of_contents(std::u32string_view text, int64_t min_dots = 4);

}  // namespace vexto::similarity
