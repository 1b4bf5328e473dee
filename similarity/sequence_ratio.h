// The host's standard sequence matcher, ported for code-point strings: its
// similarity ratio without a junk test and with the automatic popularity
// heuristic off, so every character counts however often it occurs.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexto::similarity {

// Characters in the matching blocks: the longest common block (earliest in
// `a`, then earliest in `b`), recursively on both sides of it.
int64_t matching_characters(std::u32string_view a, std::u32string_view b);

// 2·M / (|a| + |b|); 1.0 for two empty strings.
double sequence_ratio(std::u32string_view a, std::u32string_view b);

}  // namespace vexto::similarity
