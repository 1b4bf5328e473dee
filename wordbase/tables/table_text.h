// Tables of a raw text as the table functions find them without parsing.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "wordbase/html/lxml_soup.h"

namespace vexto::wordbase {

// Every match of "<table.*?</table>" (dot matches all, case-sensitive),
// left to right, from the unchanged text: the spans [begin, end) and the
// texts.
std::vector<std::pair<size_t, size_t>> raw_table_spans(std::u32string_view text);
std::vector<std::u32string> raw_tables(std::u32string_view text);

// raw_tables of a host value: for one that is not text, the host's
// re.findall raises its own error. Requires the GIL.
std::vector<std::u32string> raw_tables(pybind11::handle value);

// dealtableinner: the tables of `html`, attributes stripped and a table
// written exactly "<table>" that holds another one flattened to markdown,
// each followed by "\n". Requires the GIL.
std::u32string gather_tables(pybind11::handle html);

// The same over the native tree of the text, which it changes. Requires
// the GIL (the markdown conversion is the host's).
std::u32string gather_tables(Soup& soup);

}  // namespace vexto::wordbase
