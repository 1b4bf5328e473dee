/*
 * Forwards to the Python packages html2text and Beautiful Soup, importing each on first use and
 * keeping it for later calls.
 */
#include "wordbase/html/host_html.h"

#include "core/unicode.h"

namespace py = pybind11;

namespace vexto::wordbase {

std::u32string html2text_convert(py::handle html) {
  // Released on purpose: no static destructor then touches Python after the interpreter has shut
  // down.
  static PyObject* convert = py::object(py::module_::import("html2text").attr("html2text")).release().ptr();
  return to_u32(py::handle(convert)(html));
}

py::object parse_soup(py::handle html, const char* parser) {
  static PyObject* soup_class = py::object(py::module_::import("bs4").attr("BeautifulSoup")).release().ptr();
  return py::handle(soup_class)(html, parser);
}

py::list find_all(py::handle node, const char* name) {
  if (name == nullptr) return node.attr("find_all")();
  return node.attr("find_all")(name);
}

void replace_with_text(py::handle node, py::handle text) { node.attr("replace_with")(text); }

}  // namespace vexto::wordbase
