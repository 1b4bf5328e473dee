#include "image/fingerprint/host_errors.h"

#include <string>

#include "core/console.h"
#include "diagnostics/stack_context.h"

namespace py = pybind11;

namespace vexto::image {

void print_context_line(std::string_view text) {
  py::gil_scoped_acquire gil;
  std::string line = stack_context();
  line += ' ';
  line += text;
  print_line(line);
}

void raise_storage_error(const storage::StorageError& error) {
  PyObject* type = PyExc_OSError;
  switch (error.kind) {
    case storage::StorageError::kNotFound: type = PyExc_FileNotFoundError; break;
    case storage::StorageError::kExists: type = PyExc_FileExistsError; break;
    case storage::StorageError::kNotADirectory: type = PyExc_NotADirectoryError; break;
    case storage::StorageError::kIsADirectory: type = PyExc_IsADirectoryError; break;
    case storage::StorageError::kOther: break;
  }
  py::gil_scoped_acquire gil;
  PyErr_SetString(type, error.what());
  throw py::error_already_set();
}

}  // namespace vexto::image
