// The sentence-chunk question frame of the line locators: the numbered
// sentences packed into chunks within the budget, one blocking question per
// chunk, each answer mapped back to pages. Each locator is one Frame.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "core/lazy_sequence.h"
#include "page/structure/sentence_numbering.h"

namespace vexto::page {

struct Frame {
  NumberingWay way;
  const char32_t* instruction;
  const char32_t* role_sent;
  const char32_t* role_measured;  // the role line the budget counts
  bool cap;                        // budget at most 95 % of nchunk
  bool diagnostics;                // budget and progress lines
  int64_t min_numbers;             // numbers an answer must name to map pages
  bool cut;                        // the question cut; else the question is sent whole
  bool json_mode;                  // bjson selects the JSON mode; else bjson ends at once
  bool json_ends;                  // bjson ends the sequence after the numbering
};

struct FrameArgs {
  pybind11::object task_id, filename, content, qq;
  bool bjson = false, bformat = false, bvalue = false;
};

std::unique_ptr<LazySequence> make_sentence_chunks(const Frame& frame, FrameArgs args);

}  // namespace vexto::page
