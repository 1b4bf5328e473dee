// __get_sm1_page: one factor's evaluation as a lazy sequence: the
// exclusion file, the question text, the page pickup (its think lines
// passed on), the located pages stored in the host's dictionary, then the
// host's scoring generator, stopped when the task is cancelled.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "core/lazy_sequence.h"

namespace vexto::page {

// The evaluation's 23 arguments, in their order.
enum FactorArg {
  kTaskId, kUserId, kModelId, kTemplateId, kFilename, kContent, kSsdir1, kSsdir, kQq, kSsmemo2, kSsinfo,
  kCueword2, kCueword2j, kCueword2d, kSm, kNm, kGetadjusts, kBallbid, kAdjust, kAdjust1, kAdjust2, kCuedefault,
  kDomemo, kFactorArgCount
};

struct FactorArgs {
  std::vector<pybind11::object> values;  // kFactorArgCount of them
  const pybind11::object& operator[](FactorArg i) const { return values[i]; }
};

// Never raises from next(): failures are reported and end the sequence.
std::unique_ptr<LazySequence> make_factor_evaluation(FactorArgs args);

// Whether the model takes the compact question text: option
// compact_question_models (comma-separated) of section start.
bool is_compact_question_model(const pybind11::handle& model_id);

}  // namespace vexto::page
