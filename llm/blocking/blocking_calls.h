// The blocking calls gpt_api_prompt, gpt_pickup and gpt_model.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::llm {

void bind_blocking_calls(pybind11::module_& m);

}  // namespace vexto::llm
