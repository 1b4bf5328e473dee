// The host's HTML packages, for the steps whose output is theirs: the
// html2text conversion and Beautiful Soup trees. Every function requires
// the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace vexto::wordbase {

// html2text.html2text(html) with its default settings.
std::u32string html2text_convert(pybind11::handle html);

// BeautifulSoup(html, parser).
pybind11::object parse_soup(pybind11::handle html, const char* parser);

// Tags of `node`'s subtree in document order (find_all(name), every tag
// when name is null).
pybind11::list find_all(pybind11::handle node, const char* name = nullptr);

// Replaces `node` in its tree by a new text node holding `text`.
void replace_with_text(pybind11::handle node, pybind11::handle text);

}  // namespace vexto::wordbase
