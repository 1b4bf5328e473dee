#include "image/streams/child_tasks.h"

namespace py = pybind11;

namespace vexto::image {

py::object host_global(const char* name) {
  py::dict globals = py::module_::import("vexto_image").attr("__dict__");
  if (globals.contains(name)) return globals[name];
  py::dict builtins = py::module_::import("builtins").attr("__dict__");
  if (builtins.contains(name)) return builtins[name];
  PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
  throw py::error_already_set();
}

}  // namespace vexto::image
