#include "image/common/host_numbers.h"

#include "core/unicode.h"

namespace py = pybind11;

namespace vexto::image::host {

namespace {

py::object checked(PyObject* result) {
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

py::object numpy(const char* name) { return py::module_::import("numpy").attr(name); }

}  // namespace

py::object compare(const py::handle& a, const py::handle& b, int op) {
  return checked(PyObject_RichCompare(a.ptr(), b.ptr(), op));
}

bool truth(const py::handle& v) {
  const int r = PyObject_IsTrue(v.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

py::object abs(const py::handle& v) { return checked(PyNumber_Absolute(v.ptr())); }

py::object mean(const py::handle& values) { return numpy("mean")(values); }
py::object stdev(const py::handle& values) { return numpy("std")(values); }
py::object sqrt(const py::handle& value) { return numpy("sqrt")(value); }

std::string format(const py::handle& value, const char* spec) {
  return to_utf8(checked(PyObject_Format(value.ptr(), py::str(spec).ptr())));
}

std::string text(const py::handle& value) { return to_utf8(py::str(value)); }

py::tuple unpack(const py::handle& value, size_t n) {
  PyObject* iterator = PyObject_GetIter(value.ptr());
  if (!iterator) {
    PyErr_Clear();
    throw py::type_error(std::string("cannot unpack non-iterable ") + Py_TYPE(value.ptr())->tp_name + " object");
  }
  py::object it = py::reinterpret_steal<py::object>(iterator);
  py::tuple items(n);
  for (size_t i = 0; i < n; ++i) {
    PyObject* item = PyIter_Next(it.ptr());
    if (!item) {
      if (PyErr_Occurred()) throw py::error_already_set();
      throw py::value_error("not enough values to unpack (expected " + std::to_string(n) + ", got " +
                            std::to_string(i) + ")");
    }
    items[i] = py::reinterpret_steal<py::object>(item);
  }
  PyObject* extra = PyIter_Next(it.ptr());
  if (extra) {
    Py_DECREF(extra);
    throw py::value_error("too many values to unpack (expected " + std::to_string(n) + ")");
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  return items;
}

}  // namespace vexto::image::host
