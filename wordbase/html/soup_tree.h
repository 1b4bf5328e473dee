// Copies a host Beautiful Soup tree into the converter's own nodes, so the
// conversion runs without the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "wordbase/html/markdownify.h"

namespace vexto::wordbase {

// The tree of BeautifulSoup(html, "html.parser"). Requires the GIL.
std::unique_ptr<MdNode> parse_for_markdown(pybind11::handle html);

}  // namespace vexto::wordbase
