// Conversions between the comparisons' native records and the host's
// dictionaries, and the host-side helpers every binding file uses.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "similarity/comparisons.h"
#include "similarity/matches.h"
#include "similarity/seeds.h"

namespace vexto::similarity {

// The host's int(value) raised to the minimum seed length (no warning).
int64_t host_lcs_length(pybind11::handle value);

// normalize_lcs_length: int(value), raised to the minimum with the warning
// line when `warn`.
pybind11::int_ host_normalize_lcs_length(pybind11::object value, pybind11::object param_name, bool warn);

// The text without its whitespace, made without the GIL.
CompactText host_compact(pybind11::handle text);

// The host forms of a PositionMap and of a SeedSet (a half-built one that
// Ctrl-C ends is released apart).
pybind11::tuple host_position_map(const CompactText& compact);
pybind11::set host_seed_set(const CompactText& compact, int64_t length);

// {"start": start, "end": end}
pybind11::dict host_range(int64_t start, int64_t end);

// A MatchRecord: its content is text1[start1, start1 + length).
pybind11::dict host_match(const Match& match, std::u32string_view text1);
pybind11::list host_matches(const std::vector<Match>& matches, std::u32string_view text1);

// Writes each stage's seconds, rounded by the host to 4 places, into
// timing_info["stages"].
void write_stages(pybind11::handle timing_info, const StageTimes& times);

int64_t int_item(pybind11::handle record, const char* key);

}  // namespace vexto::similarity
