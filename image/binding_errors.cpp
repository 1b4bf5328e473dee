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
#include <unordered_map>

#include "core/module_bindings.h"
#include "image/binding_errors.h"
#include "core/unicode.h"

namespace py = pybind11;

namespace vexto::image {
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

std::string kinds_of(const py::args& args, const py::kwargs& kwargs, size_t skip) {
  std::string out;
  auto add = [&](const std::string& item) { out += (out.empty() ? "" : ", ") + item; };
  size_t i = 0;
  for (py::handle a : args)
    if (i++ >= skip) add(to_utf8(py::str(py::type::of(a).attr("__name__"))));
  for (auto [key, value] : kwargs) add(to_utf8(py::str(key)) + "=" + to_utf8(py::str(py::type::of(value).attr("__name__"))));
  return out;
}

[[noreturn]] void raise_host_type_error(const std::string& name, const py::args& args, const py::kwargs& kwargs,
                                        size_t skip) {
  const std::string text = name + "() got arguments of unsupported types: (" + kinds_of(args, kwargs, skip) + ")";
  PyErr_SetString(PyExc_TypeError, text.c_str());
  // The binding's own exception must not show as the context either.
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  PyException_SetContext(value, nullptr);
  PyErr_Restore(type, value, trace);
  throw py::error_already_set();
}

// Wrapper -> wrapped native function, for identity tests against the
// functions the areas kept when they bound them.
std::unordered_map<PyObject*, PyObject*>& wrapped_natives() {
  static auto* map = new std::unordered_map<PyObject*, PyObject*>;
  return *map;
}

// `name` for the messages; `cls` when the function is a method of it (the
// instance is then not counted among the arguments).
py::cpp_function wrapped(const std::string& name, py::object original, const py::object& cls) {
  py::options options;
  options.disable_function_signatures();
  const size_t skip = cls ? 1 : 0;
  auto call = [original, name, skip](py::args args, py::kwargs kwargs) -> py::object {
    try {
      return original(*args, **kwargs);
    } catch (py::error_already_set& e) {
      if ((e.matches(PyExc_TypeError) || e.matches(PyExc_RuntimeError)) &&
          is_binding_message(to_utf8(py::str(e.value()))))
        raise_host_type_error(name, args, kwargs, skip);
      throw;
    }
  };
  py::object doc = original.attr("__doc__");
  // The function record keeps the docstring's pointer: it lives as long as
  // the module.
  const char* text = doc.is_none() ? nullptr : strdup(to_utf8(doc).c_str());
  py::cpp_function f;
  if (cls && text) {
    f = py::cpp_function(call, py::name(name.c_str()), py::is_method(cls), py::doc(text));
  } else if (cls) {
    f = py::cpp_function(call, py::name(name.c_str()), py::is_method(cls));
  } else if (text) {
    f = py::cpp_function(call, py::name(name.c_str()), py::doc(text));
  } else {
    f = py::cpp_function(call, py::name(name.c_str()));
  }
  py::object native = cls ? py::object(f.attr("__func__")) : py::object(f);
  wrapped_natives()[native.ptr()] = original.release().ptr();
  return f;
}

void wrap_methods(const py::object& cls) {
  py::list names = py::dict(cls.attr("__dict__")).attr("keys")();
  for (py::handle key : names) {
    const std::string name = to_utf8(py::str(key));
    if (name.starts_with("__")) continue;
    py::object entry = py::dict(cls.attr("__dict__"))[key];
    if (!PyInstanceMethod_Check(entry.ptr())) continue;
    py::object function = py::reinterpret_borrow<py::object>(PyInstanceMethod_GET_FUNCTION(entry.ptr()));
    if (!is_native_function(function)) continue;
    py::setattr(cls, key, wrapped(name, function, cls));
  }
}

void translate_binding_errors(py::module_& m) {
  py::list names = py::dict(m.attr("__dict__")).attr("keys")();
  for (py::handle key : names) {
    const std::string name = to_utf8(py::str(key));
    py::object value = m.attr(key);
    if (name.starts_with("__")) continue;
    if (PyType_Check(value.ptr()) && py::str(value.attr("__module__")).equal(m.attr("__name__"))) {
      wrap_methods(value);
    } else if (is_native_function(value)) {
      py::cpp_function f = wrapped(name, value, py::object());
      f.attr("__module__") = m.attr("__name__");
      m.attr(key) = f;
    }
  }
}

}  // namespace

py::handle native_original(py::handle function) {
  auto it = wrapped_natives().find(function.ptr());
  return it == wrapped_natives().end() ? function : py::handle(it->second);
}

namespace {

// After every area's contributions.
const BindingRegistrar kBindingErrors("vexto_image", 1000000, translate_binding_errors);

}  // namespace
}  // namespace vexto::image
