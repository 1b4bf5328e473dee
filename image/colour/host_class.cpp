/*
 * Creates ordinary host classes at run time, gives them a constructor compiled from a line of host
 * source, and tells whether an instance still uses a class's own method.
 */
#include "image/colour/host_class.h"

#include <pybind11/eval.h>

#include <string>

namespace py = pybind11;

namespace vexto::image {

py::object make_plain_class(const py::module_& m, const char* name, const char* doc) {
  py::dict body;
  body["__module__"] = m.attr("__name__");
  body["__doc__"] = doc;
  auto builtin_type = [](PyTypeObject* type) {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type));
  };
  return builtin_type(&PyType_Type)(name, py::make_tuple(builtin_type(&PyBaseObject_Type)), body);
}

void set_plain_init(py::object& cls, const char* parameters, const char* arguments, py::cpp_function native) {
  py::dict scope;
  // These are the globals of the generated function, which looks up _native_init in them at each
  // call.
  scope["__name__"] = cls.attr("__module__");
  scope["_native_init"] = native;
  const std::string source =
      std::string("def __init__(self") + parameters + "):\n    _native_init(self" + arguments + ")\n";
  py::exec(source, scope);
  py::object init = scope["__init__"];
  init.attr("__qualname__") = py::str(cls.attr("__name__")) + py::str(".__init__");
  cls.attr("__init__") = init;
}

bool is_overridden(const py::object& self, const char* name, const py::object& original) {
  py::object bound = py::getattr(self, name);
  // A replacement without __func__, such as a plain function stored on the instance, is no bound
  // method and counts as overridden.
  if (!py::hasattr(bound, "__func__")) return true;
  py::object function = bound.attr("__func__");
  return !function.is(original);
}

}  // namespace vexto::image
