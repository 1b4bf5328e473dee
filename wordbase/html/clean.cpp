// Paged HTML conversion and HTML clean-up: hidden elements and images
// become a space, cells without a nested table one line of text, and page
// divs markdown behind a page marker.
#include <pybind11/pybind11.h>

#include "core/host_text.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "wordbase/binding_order.h"
#include "wordbase/html/conversions.h"
#include "wordbase/html/host_html.h"
#include "wordbase/html/lxml_soup.h"
#include "wordbase/html/text_steps.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

const py::str& space() {
  // Allocated once and never freed, so no destructor releases a host reference after the
  // interpreter has shut down.
  static const py::str* text = new py::str(" ");
  return *text;
}

// A style that hides its element, however spaced or cased.
bool hides(std::u32string_view style) {
  // A substring search, so the declaration may stand among others: "color: red; Display : None" is
  // reduced to "color:red;display:none" and matches.
  return host_lower(remove_host_space(style)).find(U"display:none") != std::u32string::npos;
}

// False for a missing attribute, which get returns as None, and for an empty one.
bool has_text_value(const py::object& value) { return !value.is_none() && py::bool_(value); }

void blank_hidden_elements(py::handle soup) {
  for (py::handle el : find_all(soup)) {
    py::object style = el.attr("get")("style");
    if (!has_text_value(style)) continue;
    if (hides(to_u32(py::str(style)))) replace_with_text(el, space());
  }
}

void blank_elements_named(py::handle soup, const char* name) {
  for (py::handle el : find_all(soup, name)) replace_with_text(el, space());
}

// Selects the converter for cell text. The html2text route also drops every "*", so emphasis marks
// do not end up in the cell.
enum class CellText { kMarkdownify, kHtml2Text };

// Every cell without a nested table becomes one text of no white space.
void flatten_cells(py::handle soup, CellText how) {
  for (py::handle td : find_all(soup, "td")) {
    py::str html(td);
    // A cell around a nested table is left as it is, since flattening it would destroy that table;
    // the inner cells are found by the same search and flattened on their own.
    if (to_u32(html).find(U"<table") != std::u32string::npos) continue;
    std::u32string text;
    if (how == CellText::kMarkdownify) {
      text = html_to_markdown2(html);
    } else {
      text = replace_all(replace_all(html_to_markdown(html), U"\n", U" "), U"*", U"");
    }
    // Assigning `string` in BeautifulSoup replaces all children of the cell with this one text, so
    // inner markup is gone afterwards.
    td.attr("string") = to_py(remove_host_space(text));
  }
}

void convert_pages(py::handle soup) {
  py::handle host_int = reinterpret_cast<PyObject*>(&PyLong_Type);
  for (py::handle div : find_all(soup, "div")) {
    py::object value = div.attr("get")("data-page-no");
    if (!has_text_value(value)) continue;
    // The attribute is read as hexadecimal and printed in decimal: "1a" becomes "#Page:26". A
    // value that is no hexadecimal number raises the host's error and ends the conversion.
    py::object number = host_int(value, 16);
    // The div is converted before it is replaced, because its markup is the input. The marker has
    // a newline on both sides to stand on its own line.
    std::u32string page = U"\n#Page:" + to_u32(py::str(number)) + U"\n" + html_to_markdown(py::str(div));
    replace_with_text(div, to_py(page));
  }
}

void bind_html2markdown2page(py::module_& m) {
  m.def("html2markdown2page", [](py::object ss) {
    py::object soup = parse_soup(ss, "lxml");
    // The order matters: hidden elements and images go first so that nothing of them reaches the
    // cell text, and cells are flattened before pages so that each page's markdown is made from
    // the flattened cells.
    blank_hidden_elements(soup);
    blank_elements_named(soup, "img");
    flatten_cells(soup, CellText::kMarkdownify);
    convert_pages(soup);
    return to_py(html_to_markdown(py::str(soup)));
  }, py::arg("ss"));
}

void bind_htmlclean2(py::module_& m) {
  m.def("htmlclean2", [](py::object ss) {
    py::object soup = parse_soup(ss, "lxml");
    blank_hidden_elements(soup);
    blank_elements_named(soup, "img");
    // Page divs are not converted here; the result stays HTML, with flattened cells.
    flatten_cells(soup, CellText::kHtml2Text);
    return py::str(soup);
  }, py::arg("ss"));
}

// htmlclean over the native tree: the same replacements, the same order.
std::u32string clean_native(Soup& soup) {
  for (SoupNode* el : soup_find_all(soup.root())) {
    const std::u32string* style = el->attr(U"style");
    // A missing or empty style is skipped, the same test has_text_value makes on the host path.
    if (style != nullptr && !style->empty() && hides(*style)) soup_replace(el, soup.make(SoupNode::kText, U" "));
  }
  // One full search per name, with the second run on the tree the first has changed, as the two
  // calls on the host path do.
  for (const char32_t* name : {U"img", U"script"}) {
    for (SoupNode* el : soup_find_all(soup.root(), name)) soup_replace(el, soup.make(SoupNode::kText, U" "));
  }
  return soup_prettify(soup.root());
}

void bind_htmlclean(py::module_& m) {
  m.def("htmlclean", [](py::object ss) -> py::object {
    if (py::isinstance<py::str>(ss)) {
      std::unique_ptr<Soup> native = parse_lxml_soup(to_u32(ss));
      // The native result is used only if the parser returned a tree and that tree passes the
      // recursion check, made before anything is changed. Otherwise the host path starts again
      // from the original input.
      if (native && fits_host_recursion(*native)) return to_py(clean_native(*native));
    }
    py::object soup = parse_soup(ss, "lxml");
    blank_hidden_elements(soup);
    blank_elements_named(soup, "img");
    blank_elements_named(soup, "script");
    return soup.attr("prettify")();
  }, py::arg("ss"));
}

const BindingRegistrar kHtml2Markdown2Page("wordbase", order::kHtml2Markdown2Page, bind_html2markdown2page);
const BindingRegistrar kHtmlClean2("wordbase", order::kHtmlClean2, bind_htmlclean2);
const BindingRegistrar kHtmlClean("wordbase", order::kHtmlClean, bind_htmlclean);

}  // namespace
}  // namespace vexto::wordbase
