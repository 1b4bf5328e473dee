// No message of the binding layer reaches the host. pybind11 answers an
// argument it cannot convert with "incompatible function arguments" or
// "Unable to cast Python instance ...", texts that name C++ types and build
// switches; every native function of vexto_image is wrapped once, after all
// areas have bound theirs, so that such a failure becomes a TypeError in the
// host's words: the function, and the kinds of the arguments it was given.
#include <pybind11/pybind11.h>

#include <cstring>
#include <string>
#include <string_view>

#include "core/module_bindings.h"
#include "core/unicode.h"

namespace py = pybind11;

namespace vexto {
namespace {

bool is_native_function(const py::handle& obj) {
  return PyCFunction_Check(obj.ptr()) && py::isinstance<py::capsule>(obj.attr("__self__"));
}

bool is_binding_message(std::string_view text) {
  return text.find("incompatible function arguments") != std::string_view::npos ||
         text.find("Unable to cast") != std::string_view::npos ||
         text.find("Internal error: pybind11") != std::string_view::npos ||
         text.find("PYBIND11_DETAILED_ERROR_MESSAGES") != std::string_view::npos;
}

std::string kinds_of(const py::args& args, const py::kwargs& kwargs) {
  std::string out;
  auto add = [&](const std::string& item) { out += (out.empty() ? "" : ", ") + item; };
  for (py::handle a : args) add(to_utf8(py::str(py::type::of(a).attr("__name__"))));
  for (auto [key, value] : kwargs) add(to_utf8(py::str(key)) + "=" + to_utf8(py::str(py::type::of(value).attr("__name__"))));
  return out;
}

[[noreturn]] void raise_host_type_error(const std::string& name, const py::args& args, const py::kwargs& kwargs) {
  const std::string text = name + "() got arguments of unsupported types: (" + kinds_of(args, kwargs) + ")";
  PyErr_SetString(PyExc_TypeError, text.c_str());
  // The binding's own exception must not show as the context either.
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  PyException_SetContext(value, nullptr);
  PyErr_Restore(type, value, trace);
  throw py::error_already_set();
}

py::cpp_function wrapped(const py::module_& m, const std::string& name, py::object original) {
  py::options options;
  options.disable_function_signatures();
  auto call = [original, name](py::args args, py::kwargs kwargs) -> py::object {
    try {
      return original(*args, **kwargs);
    } catch (py::error_already_set& e) {
      if ((e.matches(PyExc_TypeError) || e.matches(PyExc_RuntimeError)) &&
          is_binding_message(to_utf8(py::str(e.value()))))
        raise_host_type_error(name, args, kwargs);
      throw;
    }
  };
  py::object doc = original.attr("__doc__");
  if (doc.is_none()) return py::cpp_function(call, py::name(name.c_str()), py::scope(m));
  // The function record keeps the docstring's pointer: it lives as long as
  // the module.
  const char* text = strdup(to_utf8(doc).c_str());
  return py::cpp_function(call, py::name(name.c_str()), py::scope(m), py::doc(text));
}

void translate_binding_errors(py::module_& m) {
  py::list names = py::dict(m.attr("__dict__")).attr("keys")();
  for (py::handle key : names) {
    const std::string name = to_utf8(py::str(key));
    py::object value = m.attr(key);
    if (name.starts_with("__") || !is_native_function(value)) continue;
    m.attr(key) = wrapped(m, name, value);
  }
}

// After every area's contributions.
const BindingRegistrar kBindingErrors("vexto_image", 1000000, translate_binding_errors);

}  // namespace
}  // namespace vexto
