// dealtable: a text reduced to its tables, flattened and stripped, one per
// line, keeping only those the table reader can read.
#include <pybind11/pybind11.h>

#include "core/module_bindings.h"
#include "core/unicode.h"
#include "wordbase/binding_order.h"
#include "wordbase/common/setup.h"
#include "wordbase/html/conversions.h"
#include "wordbase/html/host_html.h"
#include "wordbase/tables/frames.h"
#include "wordbase/tables/html_grid.h"
#include "wordbase/tables/table_text.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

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
// row stays in the result.
std::u32string split_at_title_rows(py::handle table, const py::list& rows) {
  std::u32string out, piece;
  auto flush = [&] {
    if (!piece.empty()) out += U"<table>" + piece + U"</table>\n";
    piece.clear();
  };
  for (py::handle row : own_rows(table, rows)) {
    if (cell_count(row) == 1) flush();
    piece += to_u32(py::str(row));
  }
  flush();
  return out;
}

std::u32string gathered_tables(py::handle ss) {
  py::object soup = parse_soup(to_py(gather_tables(ss)), "lxml");
  std::u32string out;
  for (py::handle found : find_all(soup, "table")) {
    py::object table = remove_attributes(py::reinterpret_borrow<py::object>(found), span_attributes());
    py::list rows = find_all(table, "tr");
    bool split = py::len(rows) > 0 && cell_count(rows[0]) == 1;
    if (split) {
      out += split_at_title_rows(table, rows);
    } else {
      out += to_u32(py::str(table));
      out += U'\n';
    }
  }
  return out;
}

py::str normalise_tables(py::object ss) {
  std::u32string gathered = gathered_tables(ss);
  log_info(__LINE__, std::string(72, '-'));
  log_info(__LINE__, u32_to_utf8(gathered));
  py::object soup = parse_soup(to_py(gathered), "lxml");
  std::u32string out;
  for (py::handle found : find_all(soup, "table")) {
    py::object table = remove_attributes(py::reinterpret_borrow<py::object>(found), span_attributes());
    py::str html(table);
    int line = 0;  // the statement under way, for the failure record
    try {
      // The host reader runs where the native one cannot tell, or finds no
      // frame (for the failure it raises).
      std::optional<std::vector<GridFrame>> grid = read_table_grid(to_u32(html));
      line = __LINE__; if (!grid || grid->empty()) read_first_frame(html);
      out += to_u32(html);
      out += U'\n';
    } catch (py::error_already_set& e) {
      if (!is_ordinary(e)) throw;
      log_failure(__LINE__, "行号:" + std::to_string(line) + ":" + to_utf8(html), e);
    }
  }
  return to_py(out);
}

void bind_dealtable(py::module_& m) { m.def("dealtable", &normalise_tables, py::arg("ss")); }

const BindingRegistrar kDealTable("wordbase", order::kDealTable, bind_dealtable);

}  // namespace
}  // namespace vexto::wordbase
