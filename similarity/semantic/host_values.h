// Host-side helpers of the semantic bindings: page numbers, truthiness,
// comparisons and the spans of existing matches.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "similarity/semantic/page_spans.h"
#include "similarity/semantic/semantic_matching.h"

namespace vexto::similarity {

// The host int of a page number.
pybind11::int_ host_page(const PageNumber& page);

// bool(value), raising what the host raises.
bool truthy(pybind11::handle value);

// a OP b as the host compares (Py_LT, Py_LE, ...).
bool host_compare(pybind11::handle a, pybind11::handle b, int op);

// float(value) for a number, as arithmetic on it would take it.
double host_double(pybind11::handle value);

// An int as an int64, saturating beyond its range (as a slice bound is).
int64_t saturated_int64(pybind11::handle value);

// build_covered_ranges: (start, end) of each match's entry under `key`,
// skipping matches whose entry is missing or empty.
pybind11::list host_covered_ranges(pybind11::handle existing_matches, pybind11::handle key);

// The host's ranges as native spans.
std::vector<CoveredSpan> covered_spans(const pybind11::list& ranges);

// existing_matches, or an empty list when it is None or empty.
pybind11::object matches_or_empty(pybind11::handle existing_matches);

// record[key]
pybind11::object field(pybind11::handle record, const char* key);

// range_is_covered: one (start, end) of `covered_ranges` holds the span.
bool host_range_is_covered(pybind11::handle start, pybind11::handle end, pybind11::handle covered_ranges);

// deduplicate_semantic_matches: `matches` left sorted by score, best
// first; the kept records in page order, as a new list.
pybind11::list host_deduplicate_semantic_matches(pybind11::handle matches);

}  // namespace vexto::similarity
