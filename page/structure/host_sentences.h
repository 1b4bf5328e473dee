// The numbered sentence list of a document as the locators read it: split
// through the module's memoised split_sentences, so every locator shares
// one split.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "page/structure/sentence_numbering.h"

namespace vexto::page {

// fullid_sentences(split_sentences(content), way), as code points. GIL held.
std::vector<std::u32string> numbered_sentences(const pybind11::object& content, NumberingWay way);

}  // namespace vexto::page
