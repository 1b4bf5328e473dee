// dealtableinner and dealtable2expand: nested tables flattened, and every
// table rewritten as the plain grid the table reader makes of it.
#include <pybind11/pybind11.h>

#include "core/host_failures.h"
#include "core/module_bindings.h"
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

// A failure stops the loop; the text keeps the replacements made before it.
py::object expand_tables(py::object ss) {
  std::u32string text;
  bool changed = false;
  int line = __LINE__;  // the statement under way, for the failure record
  try {
    line = __LINE__; std::vector<std::u32string> tables = raw_tables(ss);
    if (!tables.empty()) text = to_u32(ss);
    for (const std::u32string& table : tables) {
      line = __LINE__; py::object frame = read_first_frame(to_py(table));
      line = __LINE__; frame = drop_empty_rows(object_frame(frame));
      line = __LINE__; text = replace_all(text, table, write_bare_table(frame));
      changed = true;
    }
  } catch (py::error_already_set& e) {
    if (!is_ordinary_failure(e)) throw;
    log_failure(__LINE__, "error expand:" + std::to_string(line), e);
  }
  return changed ? to_py(text) : ss;
}

void bind_dealtable2expand(py::module_& m) { m.def("dealtable2expand", &expand_tables, py::arg("ss")); }

const BindingRegistrar kDealTableInner("wordbase", order::kDealTableInner, bind_dealtableinner);
const BindingRegistrar kDealTable2Expand("wordbase", order::kDealTable2Expand, bind_dealtable2expand);

}  // namespace
}  // namespace vexto::wordbase
