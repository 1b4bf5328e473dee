// The HTML to markdown and text conversions that other functions of the
// module build on. Each requires the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace vexto::wordbase {

// html2md: html2text of str(value), lone "|" lines joined, stripped.
std::u32string html_to_md(pybind11::handle value);

// html2markdown: html2text of the text `html`, then the markdown clean-up.
std::u32string html_to_markdown(pybind11::handle html);

// html2markdown2: the markdown converter on `html`, escapes undone.
std::u32string html_to_markdown2(pybind11::handle html);

// The list ["colspan", "rowspan"] created once: remove_attrs's default
// whitelist, also what the table functions keep.
pybind11::handle span_attributes();

// remove_attrs on a host Beautiful Soup element: every element below
// `soup` loses the attributes not in `whitelist`.
pybind11::object remove_attributes(pybind11::object soup, pybind11::handle whitelist);

}  // namespace vexto::wordbase
