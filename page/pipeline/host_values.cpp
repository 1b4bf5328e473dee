/*
 * Wraps the host's C calls so that an error code or null result becomes a C++ exception carrying
 * the host's error, and builds operator lines on top of them.
 */
#include "page/pipeline/host_values.h"

#include "core/console.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"

namespace py = pybind11;

namespace vexto::page {

bool host_truth(py::handle value) {
  int r = PyObject_IsTrue(value.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool host_contains(py::handle container, py::handle key) {
  int r = PySequence_Contains(container.ptr(), key.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

std::string host_text(py::handle value) {
  PyObject* text = PyObject_Str(value.ptr());
  if (text == nullptr) throw py::error_already_set();
  return to_utf8(py::reinterpret_steal<py::str>(text));
}

py::object host_add(py::handle a, py::handle b) {
  PyObject* sum = PyNumber_Add(a.ptr(), b.ptr());
  if (sum == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(sum);
}

// The default for where is evaluated at the call, so the line carries the caller's context.
// Printing comes last: a part whose text form raises leaves nothing printed.
void operator_line(std::initializer_list<py::handle> parts, bool flush, std::source_location where) {
  std::string line = stack_context(where);
  for (py::handle part : parts) {
    line += ' ';
    line += host_text(part);
  }
  print_line(line, flush);
}

}  // namespace vexto::page
