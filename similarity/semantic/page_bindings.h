// Host functions of the page side that the LLM-judged matching calls.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::similarity {

// find_similar_page_pairs: the recalled PagePairCandidate records.
pybind11::list find_similar_page_pairs(pybind11::handle text1, pybind11::handle text2, pybind11::handle page_threshold,
                                       pybind11::handle top_k_per_page, pybind11::handle lcs_length);

// find_text_span_in_page: (start, end, text) or None.
pybind11::object find_text_span_in_page(pybind11::handle page, pybind11::handle snippet);

}  // namespace vexto::similarity
