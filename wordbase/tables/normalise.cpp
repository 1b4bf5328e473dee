// dealtable: a text reduced to its tables, flattened and stripped, one per
// line, keeping only those the table reader can read.
#include <pybind11/pybind11.h>

#include <unordered_map>

#include "core/host_failures.h"
#include "core/host_signals.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "wordbase/binding_order.h"
#include "wordbase/common/setup.h"
#include "wordbase/html/conversions.h"
#include "wordbase/html/host_html.h"
#include "wordbase/html/lxml_soup.h"
#include "wordbase/tables/frames.h"
#include "wordbase/tables/html_grid.h"
#include "wordbase/tables/table_text.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

// The host's gathering stage over a host tree.
size_t cell_count(py::handle row) { return py::len(find_all(row, "td")); }

// The rows of `table` itself, not those of tables nested in it.
std::vector<py::handle> own_rows(py::handle table, const py::list& rows) {
  std::vector<py::handle> out;
  for (py::handle row : rows) {
    if (row.attr("find_parent")("table").is(table)) out.push_back(row);
  }
  return out;
}

// A table whose first row is a single cell (a title row) is cut before
// every single-cell row: each such row opens a table of its own, so every
// row stays in the result. `rows` are the table's own rows as text, each
// with its count of td cells.
std::u32string split_at_title_rows(const std::vector<std::pair<std::u32string, size_t>>& rows) {
  std::u32string out, piece;
  auto flush = [&] {
    if (!piece.empty()) out += U"<table>" + piece + U"</table>\n";
    piece.clear();
  };
  for (const auto& [text, cells] : rows) {
    if (cells == 1) flush();
    piece += text;
  }
  flush();
  return out;
}

std::u32string host_gathered(py::handle gathered) {
  py::object soup = parse_soup(gathered, "lxml");
  std::u32string out;
  for (py::handle found : find_all(soup, "table")) {
    poll_host_signals();
    py::object table = remove_attributes(py::reinterpret_borrow<py::object>(found), span_attributes());
    py::list rows = find_all(table, "tr");
    if (py::len(rows) > 0 && cell_count(rows[0]) == 1) {
      std::vector<std::pair<std::u32string, size_t>> own;
      for (py::handle row : own_rows(table, rows)) own.emplace_back(to_u32(py::str(row)), cell_count(row));
      out += split_at_title_rows(own);
    } else {
      out += to_u32(py::str(table));
      out += U'\n';
    }
  }
  return out;
}

std::u32string native_gathered(Soup& soup) {
  std::u32string out;
  for (SoupNode* table : soup_find_all(soup.root(), U"table")) {
    poll_host_signals();
    soup_keep_span_attributes(table);
    std::vector<SoupNode*> rows = soup_find_all(table, U"tr");
    if (!rows.empty() && soup_find_all(rows[0], U"td").size() == 1) {
      std::vector<std::pair<std::u32string, size_t>> own;
      for (SoupNode* row : rows) {
        if (soup_find_parent(row, U"table") == table) own.emplace_back(soup_str(row), soup_find_all(row, U"td").size());
      }
      out += split_at_title_rows(own);
    } else {
      out += soup_str(table);
      out += U'\n';
    }
  }
  return out;
}

// The native tree of a text when the host would build the same one.
std::unique_ptr<Soup> native_tree(std::u32string_view text) {
  std::unique_ptr<Soup> soup = parse_lxml_soup(text);
  if (soup && !fits_host_recursion(*soup)) soup.reset();
  return soup;
}

// The reading check of one table text: kept when the reader finds a frame
// (the host reader runs where the native one cannot tell, or finds no
// frame, for the failure it raises).
// `past_first_parser`: the table's text lies past the first parser's depth
// limit in a plain table, whose frame the second parser finds (slowly).
void check_table(const std::u32string& html, bool past_first_parser, std::u32string& out) {
  poll_host_signals();
  int line = 0;  // the statement under way, for the failure record
  try {
    std::optional<std::vector<GridFrame>> grid = past_first_parser ? std::nullopt : read_table_grid(html);
    line = __LINE__; if (!past_first_parser && (!grid || grid->empty())) read_first_frame(to_py(html));
    out += html;
    out += U'\n';
  } catch (py::error_already_set& e) {
    if (!is_ordinary_failure(e)) throw;
    log_failure(__LINE__, "行号:" + std::to_string(line) + ":" + u32_to_utf8(html), e);
  }
}

py::str normalise_tables(py::object ss) {
  std::u32string gathered = gather_tables(ss);
  std::unique_ptr<Soup> soup = native_tree(gathered);
  gathered = soup ? native_gathered(*soup) : host_gathered(to_py(gathered));
  log_info(__LINE__, std::string(72, '-'));
  log_info(__LINE__, u32_to_utf8(gathered));
  std::u32string out;
  if (std::unique_ptr<Soup> checked = native_tree(gathered)) {
    // The attribute stripping only takes attributes away: a table plain
    // before it stays plain.
    const std::unordered_map<const SoupNode*, TableShape> shapes = table_shapes(checked->root());
    for (SoupNode* table : soup_find_all(checked->root(), U"table")) {
      soup_keep_span_attributes(table);
      check_table(soup_str(table), shapes.at(table).past_first_parser(), out);
    }
  } else {
    py::object host = parse_soup(to_py(gathered), "lxml");
    for (py::handle found : find_all(host, "table")) {
      py::object table = remove_attributes(py::reinterpret_borrow<py::object>(found), span_attributes());
      check_table(to_u32(py::str(table)), false, out);
    }
  }
  return to_py(out);
}

void bind_dealtable(py::module_& m) { m.def("dealtable", &normalise_tables, py::arg("ss")); }

const BindingRegistrar kDealTable("wordbase", order::kDealTable, bind_dealtable);

}  // namespace
}  // namespace vexto::wordbase
