// Host classes made as a class statement makes them (type() with object as
// the only base), with C++ methods, and the test whether an object's method
// is still ours or one a subclass or another class put in its place.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace vexto::image::shapes {

class HostClass {
 public:
  HostClass(const char* name, const char* module, const char* doc = nullptr);

  // Adds `fn` as method `name`; `extra` are pybind11 arguments and options.
  template <class F, class... Extra>
  pybind11::object def(const char* name, F&& fn, const Extra&... extra) {
    pybind11::options options;
    options.disable_function_signatures();
    pybind11::cpp_function method(std::forward<F>(fn), pybind11::name(name), pybind11::is_method(cls_), extra...);
    cls_.attr(name) = method;
    return method;
  }

  // Adds __init__ from the C API: pybind11 takes any function of that name
  // for a constructor of its own classes. `def` must outlive the class.
  void def_init(PyMethodDef* def);

  const pybind11::object& object() const { return cls_; }

 private:
  pybind11::object cls_;
};

// The host's truth test of `value`.
inline bool truthy(pybind11::handle value) {
  const int result = PyObject_IsTrue(value.ptr());
  if (result < 0) throw pybind11::error_already_set();
  return result == 1;
}

// Whether obj.name is `method` bound to obj: neither a subclass nor the
// instance replaced it.
bool uses_method(pybind11::handle obj, const char* name, const pybind11::object& method);

}  // namespace vexto::image::shapes
