#include "wordbase/tables/table_text.h"

#include "core/regex.h"
#include "core/unicode.h"
#include "wordbase/html/conversions.h"
#include "wordbase/html/host_html.h"
#include "wordbase/html/text_steps.h"

namespace py = pybind11;

namespace vexto::wordbase {

namespace {

constexpr std::u32string_view kTablePattern = U"<table.*?<\\/table>";

}  // namespace

std::vector<std::u32string> raw_tables(std::u32string_view text) {
  static const Regex kTable(kTablePattern, Regex::kDotAll);
  std::vector<std::u32string> out;
  for (const Regex::Match& m : kTable.find_all(text)) out.emplace_back(m.group(text));
  return out;
}

std::vector<std::u32string> raw_tables(py::handle value) {
  if (py::isinstance<py::str>(value)) return raw_tables(to_u32(value));
  py::module_ re = py::module_::import("re");
  re.attr("findall")(to_py(kTablePattern), value, re.attr("S"));
  throw py::type_error("expected string or bytes-like object");
}

std::u32string gather_tables(py::handle html) {
  static const Regex kNested(U"<table>(.*?<table>(.*?)<\\/table>.*?)<\\/table>", Regex::kDotAll);
  py::object soup = parse_soup(html, "lxml");
  std::u32string out;
  for (py::handle table : find_all(soup, "table")) {
    remove_attributes(py::reinterpret_borrow<py::object>(table), span_attributes());
    std::u32string text = to_u32(py::str(table));
    const std::u32string original = text;
    for (const Regex::Match& m : kNested.find_all(original)) {
      std::u32string inner(m.group(original, 1));
      text = replace_all(text, inner, html_to_md(to_py(inner)));
    }
    out += text;
    out += U'\n';
  }
  return out;
}

}  // namespace vexto::wordbase
