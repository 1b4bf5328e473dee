/*
 * Rounds in plain C++, but hands arctan2 and arccos to the host's NumPy: the vectors are copied
 * into arrays, the function is called with the GIL held, and the result is copied back.
 */
#include "image/common/numpy_elementwise.h"

#include <pybind11/numpy.h>

#include <cmath>

#include "core/host_gil.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

py::array_t<double> to_array(const std::vector<double>& v) { return py::array_t<double>(v.size(), v.data()); }

std::vector<double> from_array(const py::object& result) {
  // c_style and forcecast give one contiguous float64 block, which the pointer range below relies
  // on.
  py::array_t<double, py::array::c_style | py::array::forcecast> a(result);
  return std::vector<double>(a.data(), a.data() + a.size());
}

py::object numpy_function(const char* name) { return py::module_::import("numpy").attr(name); }

}  // namespace

double numpy_round(double x, int decimals) {
  const double f = std::pow(10.0, decimals);
  // nearbyint follows the current rounding mode, by default ties to even: with decimals = 0, 2.5
  // gives 2 and 3.5 gives 4.
  return std::nearbyint(x * f) / f;
}

std::vector<double> numpy_arctan2(const std::vector<double>& y, const std::vector<double>& x) {
  if (y.empty()) return {};
  // Declared ahead of the Python temporaries, so they are destroyed while the GIL is still held.
  vexto::HostGilAcquire gil;
  return from_array(numpy_function("arctan2")(to_array(y), to_array(x)));
}

std::vector<double> numpy_arccos(const std::vector<double>& values) {
  if (values.empty()) return {};
  vexto::HostGilAcquire gil;
  return from_array(numpy_function("arccos")(to_array(values)));
}

}  // namespace vexto::image
