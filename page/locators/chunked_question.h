// get_thread_page: one question asked of a whole document, chunk by chunk,
// the answers streamed as they arrive and then joined in chunk order.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "core/lazy_sequence.h"

namespace vexto::page {

struct ChunkedQuestionArgs {
  pybind11::object task_id, filename, head, qqq, content;
  pybind11::object quality_k = pybind11::str("");
  pybind11::object quality_v = pybind11::float_(0.8);
};

std::unique_ptr<LazySequence> make_chunked_question(ChunkedQuestionArgs args);

// The code points of a text argument; TypeError naming `name` otherwise.
std::u32string text_arg(const pybind11::object& value, const char* name);

// vexto_page's module-level value `name`, read at call time. GIL held.
pybind11::object page_global(const char* name);

}  // namespace vexto::page
