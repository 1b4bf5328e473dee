#include "storage/myos_common.h"

#include "core/console.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"

namespace vexto::storage {

py::module_ host_os() { return py::module_::import("os"); }
py::object host_path() { return host_os().attr("path"); }

void diag(std::initializer_list<py::object> items, std::source_location where) {
  std::string line = stack_context(where);
  for (const py::object& item : items) {
    line += ' ';
    line += to_utf8(py::str(item));  // lone surrogates of undecodable names kept
  }
  print_line(line);
}

PyObject* host_exception_type(StorageError::Kind kind) {
  switch (kind) {
    case StorageError::kNotFound: return PyExc_FileNotFoundError;
    case StorageError::kExists: return PyExc_FileExistsError;
    case StorageError::kNotADirectory: return PyExc_NotADirectoryError;
    case StorageError::kIsADirectory: return PyExc_IsADirectoryError;
    case StorageError::kOther: break;
  }
  return PyExc_OSError;
}

void raise_host(PyObject* type, const std::string& message) {
  PyErr_SetObject(type, py::str(message).ptr());
  throw py::error_already_set();
}

}  // namespace vexto::storage
