#include "image/common/host_file_name.h"

#include "core/host_path.h"
#include "core/unicode.h"

namespace py = pybind11;

namespace vexto::image {

py::str host_file_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return host_path_text(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void set_host_error(PyObject* type, std::string_view text) { PyErr_SetObject(type, utf8_to_py(text).ptr()); }

void raise_host_error(PyObject* type, std::string_view text) {
  set_host_error(type, text);
  throw py::error_already_set();
}

void HostValueError::set_error() const {
  const std::string_view text = what();
  if (words_ == text.size()) return set_host_error(PyExc_ValueError, text);
  try {
    py::str message = utf8_to_py(text.substr(0, words_)) + host_path_text(text.substr(words_));
    PyErr_SetObject(PyExc_ValueError, message.ptr());
  } catch (py::error_already_set& e) {
    e.restore();  // the host's own failure to read the name
  }
}

}  // namespace vexto::image
