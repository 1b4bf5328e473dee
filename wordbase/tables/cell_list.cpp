// dealtable2list: each small table of a document rewritten as a list of
// its cells, each naming its column, row and the column's first-row text.
#include <pybind11/pybind11.h>

#include <unordered_map>

#include "core/console.h"
#include "core/host_failures.h"
#include "core/module_bindings.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "wordbase/binding_order.h"
#include "wordbase/html/host_html.h"
#include "wordbase/html/lxml_soup.h"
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

// The cell texts of one frame read natively, in list order; false when
// the frame fails the size or heading tests.
bool grid_cells(const GridFrame& frame, std::vector<std::u32string>& cells) {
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
      cells.push_back(cell_text(column, decimal(r), heading, frame.rows[r][column].text));
    }
  }
  return ok;
}

// The same for a frame of the host's reader.
bool frame_cells(py::handle frame_in, std::vector<std::u32string>& cells) {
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
      cells.push_back(cell_text(column, to_u32(py::str(label_and_row[0])), heading, to_u32(py::str(value))));
    }
    ++column;
  }
  return ok;
}

// The cell texts of a table's text, read natively where the reader's
// frames are sure, else by the host's reader; false when the table stays.
bool table_cells(const std::u32string& html, std::vector<std::u32string>& cells) {
  bool ok = true;
  if (std::optional<std::vector<GridFrame>> grid = read_table_grid(html)) {
    for (const GridFrame& frame : *grid) ok = grid_cells(frame, cells) && ok;
  } else {
    py::list frames = read_frames(to_py(html));
    for (py::handle frame : frames) ok = frame_cells(frame, cells) && ok;
  }
  return ok;
}

// The host's reading of a host tree (a text that is not a string, or one
// whose tree only the host can tell).
py::object host_lists(py::object ss) {
  static const Regex kNonDigit(U"[^0-9]");
  py::object soup = parse_soup(ss, "lxml");
  for (py::handle table : find_all(soup, "table")) {
    for (py::handle el : find_all(table)) {  // colspan keeps its digits only
      py::object span = el.attr("get")("colspan");
      if (span.is_none() || !py::bool_(span)) continue;
      el.attr("__setitem__")("colspan", to_py(kNonDigit.sub(to_u32(py::str(span)), U"")));
    }
    try {
      std::vector<std::u32string> cells;
      bool ok = table_cells(to_u32(py::str(table)), cells);
      py::object list = soup.attr("new_tag")("div");
      for (const std::u32string& text : cells) {
        py::object span = soup.attr("new_tag")("span");
        span.attr("string") = to_py(text);
        list.attr("append")(span);
        list.attr("append")(soup.attr("new_tag")("br"));
      }
      if (ok) table.attr("replace_with")(list);
    } catch (py::error_already_set& e) {
      if (!is_ordinary_failure(e)) throw;
      print_traceback(e);
      print_line(to_utf8(py::str(table)));
    }
  }
  try {
    return soup.attr("prettify")();
  } catch (py::error_already_set& e) {
    if (!is_ordinary_failure(e)) throw;
    print_traceback(e);
    print_line(to_utf8(py::str(ss)));
    return ss;
  }
}

// The same over the native tree, which the host would build alike.
py::object native_lists(Soup& soup) {
  static const Regex kNonDigit(U"[^0-9]");
  // A table's subtree changes only by the span reduction of the tables
  // around it, which leaves it with spans all the same.
  const std::unordered_map<const SoupNode*, TableShape> shapes = table_shapes(soup.root());
  for (SoupNode* table : soup_find_all(soup.root(), U"table")) {
    for (SoupNode* el : soup_find_all(table)) {
      const std::u32string* span = el->attr(U"colspan");
      if (span != nullptr && !span->empty()) el->set_attr(U"colspan", kNonDigit.sub(*span, U""));
    }
    // Nested past the first parser's depth limit, read by the second one
    // (slowly): a first frame too narrow to be listed keeps the table, and
    // nothing fails on the way.
    if (const TableShape& shape = shapes.at(table); shape.past_first_parser() && shape.width < kMinColumns) continue;
    std::u32string html = soup_str(table);
    try {
      std::vector<std::u32string> cells;
      if (!table_cells(html, cells)) continue;
      SoupNode* list = soup.make(SoupNode::kElement, U"div");
      for (std::u32string& text : cells) {
        SoupNode* span = soup.make(SoupNode::kElement, U"span");
        soup_append(span, soup.make(SoupNode::kText, std::move(text)));
        soup_append(list, span);
        soup_append(list, soup.make(SoupNode::kElement, U"br"));
      }
      if (table->parent != nullptr) soup_replace(table, list);
    } catch (py::error_already_set& e) {
      if (!is_ordinary_failure(e)) throw;
      print_traceback(e);
      print_line(html);
    }
  }
  return to_py(soup_prettify(soup.root()));
}

py::object tables_as_lists(py::object ss) {
  py::module_::import("sys").attr("setrecursionlimit")(30000);
  if (py::isinstance<py::str>(ss)) {
    std::unique_ptr<Soup> soup = parse_lxml_soup(to_u32(ss));
    if (soup && fits_host_recursion(*soup)) return native_lists(*soup);
  }
  return host_lists(ss);
}

void bind_dealtable2list(py::module_& m) { m.def("dealtable2list", &tables_as_lists, py::arg("ss")); }

const BindingRegistrar kDealTable2List("wordbase", order::kDealTable2List, bind_dealtable2list);

}  // namespace
}  // namespace vexto::wordbase
