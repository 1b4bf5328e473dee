// __get_sm1_page: one factor's evaluation as a lazy sequence: the
// exclusion file, the question text, the page pickup (its think lines
// passed on), the located pages stored in the host's dictionary, then the
// host's scoring generator, stopped when the task is cancelled.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "core/lazy_sequence.h"

namespace vexto::page {

// The 23 arguments, in their order: task_id, user_id, model_id, template_id,
// filename, content, ssdir1, ssdir, qq, ssmemo2, ssinfo, cueword2,
// cueword2j, cueword2d, sm, nm, getadjusts, ballbid, adjust, adjust1,
// adjust2, cuedefault, domemo.
struct FactorArgs {
  std::vector<pybind11::object> values;
  const pybind11::object& operator[](size_t i) const { return values[i]; }
};

std::unique_ptr<LazySequence> make_factor_evaluation(FactorArgs args);

// Whether the model takes the compact question text: option
// compact_question_models (comma-separated) of section start.
bool is_compact_question_model(const pybind11::handle& model_id);

}  // namespace vexto::page
