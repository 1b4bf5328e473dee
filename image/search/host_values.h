// Host operations the similar-image searches apply to the caller's values
// (GIL held); a host error becomes pybind11::error_already_set.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>

namespace vexto::image {

// a + b, a // b and so on, by the host's rules.
pybind11::object add(pybind11::handle a, pybind11::handle b);
pybind11::object binary(PyObject* (*op)(PyObject*, PyObject*), pybind11::handle a, pybind11::handle b);
// The host's comparison `op` (Py_EQ, Py_LT, ...).
bool compare(pybind11::handle a, pybind11::handle b, int op);
// value in container.
bool contains(pybind11::handle container, pybind11::handle value);
// str(value) as UTF-8.
std::string text(pybind11::handle value);
// A diagnostic line: the stack context, then str() of each value, blank-separated.
void print_values(std::initializer_list<pybind11::handle> values);

}  // namespace vexto::image
