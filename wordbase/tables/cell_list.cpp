// dealtable2list: each small table of a document rewritten as a list of
// its cells, each naming its column, row and the column's first-row text.
#include <pybind11/pybind11.h>

#include "core/console.h"
#include "core/module_bindings.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "wordbase/binding_order.h"
#include "wordbase/html/host_html.h"
#include "wordbase/html/text_steps.h"
#include "wordbase/tables/frames.h"
#include "wordbase/tables/html_grid.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

constexpr size_t kMaxRows = 50;        // frames of this many rows stay tables
constexpr size_t kMinColumns = 3;      // and so do those of fewer columns
constexpr size_t kMaxHeadingSize = 20; // a longer first-row text keeps the table

void print_traceback(const py::error_already_set& e) {
  py::module_::import("traceback").attr("print_exception")(e.type(), e.value(), e.trace());
}

// colspan keeps its digits only; a table reader would reject "2;".
void reduce_spans(py::handle table) {
  static const Regex kNonDigit(U"[^0-9]");
  for (py::handle el : find_all(table)) {
    py::object span = el.attr("get")("colspan");
    if (span.is_none() || !py::bool_(span)) continue;
    el.attr("__setitem__")("colspan", to_py(kNonDigit.sub(to_u32(py::str(span)), U"")));
  }
}

std::u32string decimal(size_t n) {
  std::string digits = std::to_string(n);
  return std::u32string(digits.begin(), digits.end());
}

std::u32string cell_text(size_t column, std::u32string_view row_label, const std::u32string& heading,
                         std::u32string_view value) {
  std::u32string text = U"列";  // piecewise: gcc warns of "literal" + temporary (-Wrestrict)
  text += decimal(column);
  text += U",行";
  text += row_label;
  text += U" ";
  text += replace_all(replace_all(heading, U":", U""), U"：", U"") + U" " + std::u32string(value);
  return text;
}

void append_cell(py::handle soup, py::handle list, const std::u32string& text) {
  py::object span = soup.attr("new_tag")("span");
  span.attr("string") = to_py(text);
  list.attr("append")(span);
  list.attr("append")(soup.attr("new_tag")("br"));
}

// list_frame over a frame read natively: the same tests and cell texts.
bool list_grid(py::handle soup, const GridFrame& frame, py::handle list) {
  std::vector<size_t> kept;  // labels of the rows with a value
  for (size_t r = 0; r < frame.rows.size(); ++r) {
    for (const GridCell& cell : frame.rows[r]) {
      if (!cell.missing) {
        kept.push_back(r);
        break;
      }
    }
  }
  if (kept.empty() || kept.size() >= kMaxRows || frame.columns < kMinColumns) return false;
  bool ok = true;
  for (size_t column = 0; column < frame.columns; ++column) {
    const std::u32string& heading = frame.rows[kept[0]][column].text;
    for (size_t r : kept) {
      if (heading.size() > kMaxHeadingSize) {
        ok = false;
        break;
      }
      append_cell(soup, list, cell_text(column, decimal(r), heading, frame.rows[r][column].text));
    }
  }
  return ok;
}

// Appends the cells of one frame to `list`; false when the frame fails the
// size or heading tests.
bool list_frame(py::handle soup, py::handle frame_in, py::handle list) {
  py::object frame = drop_empty_rows(object_frame(frame_in));
  size_t rows = py::len(frame);
  if (rows == 0 || rows >= kMaxRows) return false;
  py::object first = frame.attr("iloc").attr("__getitem__")(0);
  if (py::len(first) < kMinColumns) return false;
  bool ok = true;
  size_t column = 0;
  for (py::handle heading_value : first) {
    std::u32string heading = to_u32(py::str(heading_value));
    for (py::handle pair : frame.attr("iterrows")()) {
      if (heading.size() > kMaxHeadingSize) {
        ok = false;
        break;
      }
      py::tuple label_and_row = py::reinterpret_borrow<py::tuple>(pair);
      py::object value = label_and_row[1].attr("iloc").attr("__getitem__")(column);
      append_cell(soup, list, cell_text(column, to_u32(py::str(label_and_row[0])), heading, to_u32(py::str(value))));
    }
    ++column;
  }
  return ok;
}

py::object tables_as_lists(py::object ss) {
  py::module_::import("sys").attr("setrecursionlimit")(30000);
  py::object soup = parse_soup(ss, "lxml");
  for (py::handle table : find_all(soup, "table")) {
    reduce_spans(table);
    try {
      py::str html(table);
      std::optional<std::vector<GridFrame>> grid = read_table_grid(to_u32(html));
      bool ok = true;
      py::object list;
      if (grid) {
        list = soup.attr("new_tag")("div");
        for (const GridFrame& frame : *grid) ok = list_grid(soup, frame, list) && ok;
      } else {
        py::list frames = read_frames(html);
        list = soup.attr("new_tag")("div");
        for (py::handle frame : frames) ok = list_frame(soup, frame, list) && ok;
      }
      if (ok) table.attr("replace_with")(list);
    } catch (py::error_already_set& e) {
      if (!is_ordinary(e)) throw;
      print_traceback(e);
      print_line(to_utf8(py::str(table)));
    }
  }
  try {
    return soup.attr("prettify")();
  } catch (py::error_already_set& e) {
    if (!is_ordinary(e)) throw;
    print_traceback(e);
    print_line(to_utf8(py::str(ss)));
    return ss;
  }
}

void bind_dealtable2list(py::module_& m) { m.def("dealtable2list", &tables_as_lists, py::arg("ss")); }

const BindingRegistrar kDealTable2List("wordbase", order::kDealTable2List, bind_dealtable2list);

}  // namespace
}  // namespace vexto::wordbase
