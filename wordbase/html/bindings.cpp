// wordbase's HTML to markdown and text functions.
#include <pybind11/pybind11.h>

#include "core/host_gil.h"
#include "core/host_text.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "wordbase/binding_order.h"
#include "wordbase/html/conversions.h"
#include "wordbase/html/host_html.h"
#include "wordbase/html/markdownify.h"
#include "wordbase/html/soup_tree.h"
#include "wordbase/html/text_steps.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

py::str stripped(std::u32string_view text) { return to_py(host_strip(text)); }

void bind_imports(py::module_& m) {
  // Import throws the host's error, so a host without one of these packages fails while the module
  // is set up, not at the first conversion.
  m.attr("html2text") = py::module_::import("html2text");
  m.attr("BeautifulSoup") = py::module_::import("bs4").attr("BeautifulSoup");
  m.attr("pd") = py::module_::import("pandas");
}

void bind_remove_attrs(py::module_& m) {
  // span_attributes() hands out a bare handle to a list kept for the process, so borrowing adds
  // the reference that the default argument owns.
  m.def("remove_attrs", &remove_attributes, py::arg("soup"), py::arg("whitelist") = py::reinterpret_borrow<py::object>(span_attributes()));
}

void bind_html2md(py::module_& m) {
  m.def("html2md", [](py::object ss) { return to_py(html_to_md(ss)); }, py::arg("ss"));
}

void bind_rotate(py::module_& m) {
  // Gives back the very object it was passed, whatever its type.
  m.def("rotate", [](py::object ss) { return ss; }, py::arg("ss"));
}

void bind_html2text0(py::module_& m) {
  m.def("html2text0", [](py::object ss) {
    // Only the ends are stripped; white space between the text pieces stays as get_text joined it.
    return stripped(to_u32(parse_soup(ss, "html.parser").attr("get_text")()));
  }, py::arg("ss"));
}

void bind_html2markdown0(py::module_& m) {
  // Only strips the converter's output, where html2markdown runs it through
  // clean_converted_markdown.
  m.def("html2markdown0", [](py::object ss) { return stripped(html2text_convert(ss)); }, py::arg("ss"));
}

void bind_html2markdown(py::module_& m) {
  m.def("html2markdown", [](py::object ss) { return to_py(html_to_markdown(ss)); }, py::arg("ss"));
}

void bind_md(py::module_& m) {
  m.def("md", [](py::object html) {
    // Parsing reads a host object and so needs the GIL; rendering works on the native tree alone
    // and can go without it.
    std::unique_ptr<MdNode> tree = parse_for_markdown(html);
    std::u32string markdown;
    {
      vexto::HostGilRelease nogil;
      markdown = markdownify(*tree);
    }
    return to_py(markdown);
  }, py::arg("html"));
}

void bind_html2markdown2(py::module_& m) {
  m.def("html2markdown2", [](py::object ss) { return to_py(html_to_markdown2(ss)); }, py::arg("ss"));
}

void bind_markdownclean(py::module_& m) {
  m.def("markdownclean", [](py::object ss) {
    if (py::isinstance<py::str>(ss)) return to_py(clean_markdown(to_u32(ss)));
    // Not text: the host's str methods and re.sub give their own error.
    py::object bar = to_py(U"\n\n|\n\n");
    // Replacing twice matters for longer runs: with four newlines on each side of the bar, the
    // first pass leaves two on each side and the second leaves just "|". An object without a
    // replace method raises its AttributeError here.
    py::object s = ss.attr("replace")(bar, "|").attr("replace")(bar, "|");
    // An object that is not a str may still return one from replace, and that is cleaned like any
    // other text.
    if (py::isinstance<py::str>(s)) return to_py(clean_markdown(to_u32(s)));
    // Called only for the error it raises on a value that is not text; its result is dropped.
    // Should it accept the value, the throw below still ends the call with a TypeError.
    py::module_::import("re").attr("sub")(R"(\n\s*\n)", "\n", s);
    throw py::type_error("expected string or bytes-like object");
  }, py::arg("ss"));
}

// The order values, not the sequence of these lines, are what each registrar is given to place its
// function.
const BindingRegistrar kImports("wordbase", order::kHtmlImports, bind_imports);
const BindingRegistrar kRemoveAttrs("wordbase", order::kRemoveAttrs, bind_remove_attrs);
const BindingRegistrar kHtml2Md("wordbase", order::kHtml2Md, bind_html2md);
const BindingRegistrar kRotate("wordbase", order::kRotate, bind_rotate);
const BindingRegistrar kHtml2Text0("wordbase", order::kHtml2Text0, bind_html2text0);
const BindingRegistrar kHtml2Markdown0("wordbase", order::kHtml2Markdown0, bind_html2markdown0);
const BindingRegistrar kHtml2Markdown("wordbase", order::kHtml2Markdown, bind_html2markdown);
const BindingRegistrar kMd("wordbase", order::kMarkdownify, bind_md);
const BindingRegistrar kHtml2Markdown2("wordbase", order::kHtml2Markdown2, bind_html2markdown2);
const BindingRegistrar kMarkdownClean("wordbase", order::kMarkdownClean, bind_markdownclean);

}  // namespace
}  // namespace vexto::wordbase
