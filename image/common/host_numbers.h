// The host's number protocol for the heavy-text judgements, whose inputs
// are host records and numbers: comparisons that keep the type of their
// result (a NumPy boolean stays one), NumPy's mean and std, and the host's
// own number formatting. All need the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace vexto::image::host {

// a <op> b as the host evaluates it (Py_LT, Py_GT, ...), result unconverted.
pybind11::object compare(const pybind11::handle& a, const pybind11::handle& b, int op);

// The truth of a host value, as `if` tests it.
bool truth(const pybind11::handle& v);

// a <op> b tested for truth.
inline bool test(const pybind11::handle& a, const pybind11::handle& b, int op) { return truth(compare(a, b, op)); }

pybind11::object abs(const pybind11::handle& v);

// numpy.mean, numpy.std and numpy.sqrt of a host value.
pybind11::object mean(const pybind11::handle& values);
pybind11::object stdev(const pybind11::handle& values);
pybind11::object sqrt(const pybind11::handle& value);

// format(value, spec) as UTF-8, e.g. ".3f" or ".1%".
std::string format(const pybind11::handle& value, const char* spec);

// str(value) as UTF-8.
std::string text(const pybind11::handle& value);

// Exactly `n` items of a host iterable, as `a, b, ... = value` unpacks it
// (the host's TypeError and ValueError texts).
pybind11::tuple unpack(const pybind11::handle& value, size_t n);

}  // namespace vexto::image::host
