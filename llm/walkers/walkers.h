// The lazy sequences that walk a long text or a document's pages through
// the streaming and blocking calls.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::llm {

pybind11::object gpt_walk(pybind11::object text, pybind11::object prompt, pybind11::object okword,
                          pybind11::object failword, pybind11::object blink, pybind11::object task_id);
pybind11::object gpt_walk_page(pybind11::object filename, pybind11::object pages, pybind11::object question,
                               pybind11::object blink, pybind11::object task_id, pybind11::object num,
                               pybind11::object startnum, pybind11::object bdebug2);
pybind11::object gpt_itemss_page(pybind11::object task_id, pybind11::object content, pybind11::object qq);

// gpt_walk, gpt_walk_page and gpt_itemss_page.
void bind_walkers(pybind11::module_& m);

}  // namespace vexto::llm
