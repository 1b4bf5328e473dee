// Plain host classes (base object, no pybind11 instance layout) whose
// methods are native functions, so host code may subclass them freely and
// every method is found on the instance at call time.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace vexto::image {

// A new class `name` of module `m` with base object and docstring `doc`.
pybind11::object make_plain_class(const pybind11::module_& m, const char* name, const char* doc);

// Adds the method `name` of `cls`: `fn` takes self first. Call it with
// pybind11's function signatures turned off, so `doc` is the whole docstring.
template <class F, class... Extra>
void add_method(pybind11::object& cls, const char* name, F&& fn, const char* doc, const Extra&... extra) {
  cls.attr(name) =
      pybind11::cpp_function(std::forward<F>(fn), pybind11::is_method(cls), pybind11::name(name), extra..., doc);
}

// Sets `__init__` of `cls` to a host function with `parameters` (the text
// after "self", such as ", model_path=None") that hands self and its
// arguments to `native`. pybind11 dispatches any function named __init__ as
// a constructor of its own classes, so the method is a short host function.
void set_plain_init(pybind11::object& cls, const char* parameters, const char* arguments,
                    pybind11::cpp_function native);

// Whether `self.name` is something other than the class's own method
// `original` (a host subclass or instance replaced it).
bool is_overridden(const pybind11::object& self, const char* name, const pybind11::object& original);

}  // namespace vexto::image
