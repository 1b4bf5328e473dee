/*
 * Wraps Python C API calls so that their error results become C++ exceptions and their new
 * references get an owner, and joins the texts of several values into one diagnostic line.
 */
#include "image/search/host_values.h"

#include "core/host_failures.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"

namespace py = pybind11;

namespace vexto::image {

py::object add(py::handle a, py::handle b) {
  PyObject* r = PyNumber_Add(a.ptr(), b.ptr());
  if (r == nullptr) throw py::error_already_set();
  // The call returned a new reference; stealing it avoids an extra count that nothing would
  // release.
  return py::reinterpret_steal<py::object>(r);
}

py::object binary(PyObject* (*op)(PyObject*, PyObject*), py::handle a, py::handle b) {
  PyObject* r = op(a.ptr(), b.ptr());
  if (r == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

bool compare(py::handle a, py::handle b, int op) {
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool contains(py::handle container, py::handle value) {
  int r = PySequence_Contains(container.ptr(), value.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

std::string text(py::handle value) { return to_utf8(py::str(value)); }

void print_values(std::initializer_list<py::handle> values) {
  std::string line;
  for (py::handle v : values) {
    // No blank is added while the line is still empty, so leading empty texts leave no gap.
    if (!line.empty()) line += ' ';
    line += text(v);
  }
  print_context_line(line);
}

}  // namespace vexto::image
