// get_sm1_page: the scoring stream of one document against a tender's
// factors. Each eligible factor runs as a task on a pool of native threads
// and puts its texts on its own queue; the stream hands them back factor by
// factor, paragraph by paragraph, between progress and result lines, until
// every task has finished or the task is cancelled.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "core/lazy_sequence.h"

namespace vexto::page {

struct ScoringArgs {
  pybind11::object task_id, user_id, model_id, template_id, filename, content, ssdir1, ssdir, docsname,
      makequestion, cueword2, cueword2j, cueword2d, sm, getadjusts, ballbid, adjust, adjust1, adjust2;
};

std::unique_ptr<LazySequence> make_scoring_stream(ScoringArgs args);

}  // namespace vexto::page
