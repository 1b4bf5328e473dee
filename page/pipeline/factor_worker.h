// _get_sm1_page: the body of one factor's pool task. Counts the factor as
// started, moves every item of its evaluation to the factor's queue, and
// returns the factor's key.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

#include "page/pipeline/factor_evaluation.h"

namespace vexto::page {

// GIL held. A failed start count raises; a failure while drawing or putting
// items is reported and the key is still returned.
pybind11::object run_factor_task(FactorArgs args, const std::function<void(pybind11::object)>& put);

}  // namespace vexto::page
