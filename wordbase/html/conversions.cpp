/*
 * Builds the HTML-to-markdown conversions from a converter and a text clean-up step, and strips
 * attributes from a soup. The html2text conversions keep the GIL; html_to_markdown2 needs it only
 * for parsing.
 */
#include "wordbase/html/conversions.h"

#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/unicode.h"
#include "wordbase/html/host_html.h"
#include "wordbase/html/markdownify.h"
#include "wordbase/html/soup_tree.h"
#include "wordbase/html/text_steps.h"

namespace py = pybind11;

namespace vexto::wordbase {

std::u32string html_to_md(py::handle value) { return join_table_bars(html2text_convert(py::str(value))); }

std::u32string html_to_markdown(py::handle html) { return clean_converted_markdown(html2text_convert(html)); }

std::u32string html_to_markdown2(py::handle html) {
  std::unique_ptr<MdNode> tree = parse_for_markdown(html);
  // Declared after the tree, so the GIL is back before the tree is destroyed.
  vexto::HostGilRelease nogil;
  return unescape_markdownify(markdownify(*tree));
}

py::handle span_attributes() {
  // release() gives up ownership without dropping the reference, so the list lives as long as the
  // process.
  static const py::handle names = [] {
    py::list list;
    list.append("colspan");
    list.append("rowspan");
    return list.release();
  }();
  return names;
}

py::object remove_attributes(py::object soup, py::handle whitelist) {
  for (py::handle tag : find_all(soup)) {
    poll_host_signals();  // a tree of many elements, none of whose attributes go
    py::object attrs = tag.attr("attrs");
    // Names are collected first, because deleting from a dict while iterating over it raises an
    // error in Python.
    py::list doomed;
    for (py::handle name : attrs) {
      int kept = PySequence_Contains(whitelist.ptr(), name.ptr());
      if (kept < 0) throw py::error_already_set();
      if (kept == 0) doomed.append(name);
    }
    for (py::handle name : doomed) tag.attr("__delitem__")(name);
  }
  return soup;
}

}  // namespace vexto::wordbase
