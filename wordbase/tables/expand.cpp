// dealtableinner and dealtable2expand: nested tables flattened, and every
// table rewritten as the plain grid the table reader makes of it.
#include <pybind11/pybind11.h>

#include "core/host_failures.h"
#include "core/module_bindings.h"
#include "core/text_occurrences.h"
#include "core/unicode.h"
#include "wordbase/binding_order.h"
#include "wordbase/html/text_steps.h"
#include "wordbase/tables/frames.h"
#include "wordbase/tables/table_text.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

void bind_dealtableinner(py::module_& m) {
  m.def("dealtableinner", [](py::object ss) { return to_py(gather_tables(ss)); }, py::arg("ss"));
}

// A failure stops the loop; the text keeps the replacements made before
// it: each table's text replaced wherever it occurs, one after another.
py::object expand_tables(py::object ss) {
  std::u32string text;
  std::vector<TextReplacement> done;
  int line = __LINE__;  // the statement under way, for the failure record
  try {
    line = __LINE__; std::vector<std::u32string> tables = raw_tables(ss);
    if (!tables.empty()) text = to_u32(ss);
    const std::vector<std::pair<size_t, size_t>> spans = raw_table_spans(text);
    for (size_t i = 0; i < tables.size(); ++i) {
      line = __LINE__; py::object frame = read_first_frame(to_py(tables[i]));
      line = __LINE__; frame = drop_empty_rows(object_frame(frame));
      line = __LINE__; done.push_back({spans[i].first, spans[i].second, write_bare_table(frame)});
    }
  } catch (py::error_already_set& e) {
    if (!is_ordinary_failure(e)) throw;
    log_failure(__LINE__, "error expand:" + std::to_string(line), e);
  }
  // A table's text ends with its only closing tag, and so does the
  // written table.
  return done.empty() ? ss : py::object(to_py(replace_each_everywhere(text, done, U"</table>")));
}

void bind_dealtable2expand(py::module_& m) { m.def("dealtable2expand", &expand_tables, py::arg("ss")); }

const BindingRegistrar kDealTableInner("wordbase", order::kDealTableInner, bind_dealtableinner);
const BindingRegistrar kDealTable2Expand("wordbase", order::kDealTable2Expand, bind_dealtable2expand);

}  // namespace
}  // namespace vexto::wordbase
