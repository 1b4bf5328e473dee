// dealtable2overturn: selected tables of a text turned sideways, columns
// becoming rows, with the heading rows in front left as they are.
#include <pybind11/pybind11.h>

#include "core/host_failures.h"
#include "core/module_bindings.h"
#include "core/regex.h"
#include "core/text_occurrences.h"
#include "core/unicode.h"
#include "wordbase/binding_order.h"
#include "wordbase/html/conversions.h"
#include "wordbase/html/text_steps.h"
#include "wordbase/tables/frames.h"
#include "wordbase/tables/table_text.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

// `text` up to the end of its last `closing` (empty without one).
std::u32string_view up_to_last(std::u32string_view text, std::u32string_view closing) {
  const size_t at = text.rfind(closing);
  return at == std::u32string_view::npos ? std::u32string_view() : text.substr(0, at + closing.size());
}

struct Selection {
  bool turn = false;
  long n = 0;  // rows, then header cells, looked at
};

// Whether the host pattern finds two different texts in the markdown of
// `fragment`.
bool has_two_keywords(const py::object& finditer, const py::object& keysre, const std::u32string& fragment) {
  py::set found;
  for (py::handle m : finditer(keysre, to_py(html_to_md(to_py(fragment))))) {
    found.add(m.attr("group")(0));
    if (py::len(found) >= 2) return true;
  }
  return false;
}

class Overturn {
 public:
  Overturn(py::object keysre, bool all, py::object key2)
      : keysre_(std::move(keysre)), all_(all), key2_(std::move(key2)),
        finditer_(py::module_::import("re").attr("finditer")) {}

  // Runs over every table of `ss`; a failure ends the loop and is logged.
  py::tuple run(const py::object& ss) {
    std::u32string text;
    std::vector<TextReplacement> done;  // each table's text replaced wherever it occurs, in turn
    try {
      line_ = __LINE__; std::vector<std::u32string> tables = raw_tables(ss);
      if (!tables.empty()) text = to_u32(ss);
      const std::vector<std::pair<size_t, size_t>> spans = raw_table_spans(text);
      for (size_t i = 0; i < tables.size(); ++i) {
        Selection s = all_ ? Selection{} : select(tables[i]);
        if (!s.turn && !all_) continue;
        line_ = __LINE__; std::u32string turned = transpose(tables[i], s.n);
        done.push_back({spans[i].first, spans[i].second, std::move(turned)});
      }
    } catch (py::error_already_set& e) {
      if (!is_ordinary_failure(e)) throw;
      log_failure(__LINE__, "error overturn:" + std::to_string(line_), e);
    }
    // A table's text ends with its only closing tag, and so does the
    // turned table.
    return py::make_tuple(selected_any_, done.empty() ? ss : py::object(to_py(replace_each_everywhere(text, done, U"</table>"))));
  }

 private:
  bool key_in(const std::u32string& text) {
    line_ = __LINE__; int hit = PySequence_Contains(to_py(text).ptr(), key2_.ptr());
    if (hit < 0) throw py::error_already_set();
    return hit == 1;
  }

  void mark(Selection& s) {
    s.turn = true;
    selected_any_ = true;
  }

  Selection select(const std::u32string& table) {
    static const Regex kRow(U"<tr.*?<\\/tr>", Regex::kDotAll);
    static const Regex kHeaderCell(U"<th.*?<\\/th>", Regex::kDotAll);
    Selection s;
    // Up to three leading rows: the key in the first one's mark-up, or two
    // different keywords in one row.
    // Every match ends with its closing tag: the text after the last one
    // holds none, and left out it sends no match attempt to the end.
    const std::u32string_view rows = up_to_last(table, U"</tr>");
    for (const Regex::Match& m : kRow.find_all(rows)) {
      std::u32string row(m.group(rows));
      if (s.n == 0 && key_wanted() && key_in(row)) {
        mark(s);
        break;
      }
      line_ = __LINE__; if (has_two_keywords(finditer_, keysre_, row)) mark(s);
      ++s.n;
      if (s.n > 2 || s.turn) break;
    }
    if (s.turn) return s;
    // Every header cell: keywords first, then the key.
    const std::u32string_view cells = up_to_last(table, U"</th>");
    for (const Regex::Match& m : kHeaderCell.find_all(cells)) {
      std::u32string cell(m.group(cells));
      line_ = __LINE__; if (has_two_keywords(finditer_, keysre_, cell)) mark(s);
      if (!s.turn && key_wanted() && key_in(cell)) mark(s);
      ++s.n;
      if (s.turn) break;
    }
    return s;
  }

  bool key_wanted() {
    line_ = __LINE__; int empty = PyObject_RichCompareBool(key2_.ptr(), py::str("").ptr(), Py_EQ);
    if (empty < 0) throw py::error_already_set();
    return empty == 0;
  }

  // The leading n - 1 rows stay as they are, written before the rest of
  // the table transposed; for n < 2 the whole table is transposed.
  std::u32string transpose(const std::u32string& table, long n) {
    line_ = __LINE__; py::object data = object_frame(read_first_frame(to_py(table)));
    if (n <= 1) {
      line_ = __LINE__; return write_bare_table(data.attr("T"));
    }
    py::object labels = py::reinterpret_steal<py::object>(PySlice_New(py::int_(0).ptr(), py::int_(n - 2).ptr(), nullptr));
    line_ = __LINE__; py::object head = object_frame(data.attr("loc").attr("__getitem__")(labels));
    py::list head_labels;
    for (long i = 0; i <= n - 2; ++i) head_labels.append(i);
    line_ = __LINE__; py::object rest = object_frame(data.attr("drop")(head_labels));
    line_ = __LINE__; return write_bare_table(head) + U"\n" + write_bare_table(rest.attr("T"));
  }

  py::object keysre_;
  bool all_;
  py::object key2_;
  py::object finditer_;
  bool selected_any_ = false;
  int line_ = __LINE__;  // the statement under way, for the failure record
};

void bind_dealtable2overturn(py::module_& m) {
  m.def("dealtable2overturn", [](py::object ss, py::object keysre, py::object ball, py::object key2) {
    return Overturn(keysre, py::bool_(ball), key2).run(ss);
  }, py::arg("ss"), py::arg("keysre"), py::arg("ball"), py::arg("key2"));
}

const BindingRegistrar kDealTable2Overturn("wordbase", order::kDealTable2Overturn, bind_dealtable2overturn);

}  // namespace
}  // namespace vexto::wordbase
