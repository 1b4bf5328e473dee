#include "image/shapes/host_class.h"

namespace py = pybind11;

namespace vexto::image::shapes {

HostClass::HostClass(const char* name, const char* module, const char* doc) {
  py::dict ns;
  ns["__module__"] = module;
  if (doc != nullptr) ns["__doc__"] = doc;
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  cls_ = type(name, py::make_tuple(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type))),
              ns);
}

void HostClass::def_init(PyMethodDef* def) {
  py::object init = py::reinterpret_steal<py::object>(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls_.ptr()), def));
  if (!init) throw py::error_already_set();
  cls_.attr("__init__") = init;
}

bool uses_method(py::handle obj, const char* name, const py::object& method) {
  py::object attr = py::getattr(obj, name, py::none());
  PyObject* ours = PyInstanceMethod_Check(method.ptr()) ? PyInstanceMethod_GET_FUNCTION(method.ptr()) : method.ptr();
  return PyMethod_Check(attr.ptr()) && PyMethod_GET_FUNCTION(attr.ptr()) == ours &&
         PyMethod_GET_SELF(attr.ptr()) == obj.ptr();
}

}  // namespace vexto::image::shapes
