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

// Each "<table" to the nearest "</table>" after it; once none follows one,
// none follows a later one (the lazy pattern would look for it from every
// later "<table" to the end of the text).
std::vector<std::pair<size_t, size_t>> raw_table_spans(std::u32string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = text.find(U"<table"); at != std::u32string_view::npos;) {
    const size_t close = text.find(U"</table>", at + 6);
    if (close == std::u32string_view::npos) break;
    out.emplace_back(at, close + 8);
    at = text.find(U"<table", close + 8);
  }
  return out;
}

std::vector<std::u32string> raw_tables(std::u32string_view text) {
  std::vector<std::u32string> out;
  for (auto [begin, end] : raw_table_spans(text)) out.emplace_back(text.substr(begin, end - begin));
  return out;
}

std::vector<std::u32string> raw_tables(py::handle value) {
  if (py::isinstance<py::str>(value)) return raw_tables(to_u32(value));
  py::module_ re = py::module_::import("re");
  re.attr("findall")(to_py(kTablePattern), value, re.attr("S"));
  throw py::type_error("expected string or bytes-like object");
}

namespace {

// A table written exactly "<table>" that holds another one has the stretch
// up to the first inner end tag and on to the next end tag flattened.
std::u32string flatten_nested(std::u32string text) {
  static const Regex kNested(U"<table>(.*?<table>(.*?)<\\/table>.*?)<\\/table>", Regex::kDotAll);
  const std::u32string original = text;
  for (const Regex::Match& m : kNested.find_all(original)) {
    std::u32string inner(m.group(original, 1));
    text = replace_all(text, inner, html_to_md(to_py(inner)));
  }
  return text;
}

}  // namespace

std::u32string gather_tables(py::handle html) {
  if (py::isinstance<py::str>(html)) {
    std::unique_ptr<Soup> soup = parse_lxml_soup(to_u32(html));
    if (soup && fits_host_recursion(*soup)) return gather_tables(*soup);
  }
  py::object soup = parse_soup(html, "lxml");
  std::u32string out;
  for (py::handle table : find_all(soup, "table")) {
    remove_attributes(py::reinterpret_borrow<py::object>(table), span_attributes());
    out += flatten_nested(to_u32(py::str(table)));
    out += U'\n';
  }
  return out;
}

std::u32string gather_tables(Soup& soup) {
  std::u32string out;
  for (SoupNode* table : soup_find_all(soup.root(), U"table")) {
    soup_keep_span_attributes(table);
    out += flatten_nested(soup_str(table));
    out += U'\n';
  }
  return out;
}

}  // namespace vexto::wordbase
