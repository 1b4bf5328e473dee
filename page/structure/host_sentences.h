// The sentence list of a document as the locators read it: through the
// module's memoised split_sentences, so every locator shares one split.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace vexto::page {

// vexto_page.split_sentences(content), as code points. GIL held.
std::vector<std::u32string> page_sentences(const pybind11::object& content);

}  // namespace vexto::page
