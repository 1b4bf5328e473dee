// The one-shot question helpers of mygpt.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::llm {

// keyword_ask, keyword_ask2, judge_ask, answer_ask and llama_ask.
void bind_ask_helpers(pybind11::module_& m);

}  // namespace vexto::llm
