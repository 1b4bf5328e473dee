#include "core/host_array.h"

namespace py = pybind11;

namespace vexto {

ArrayElement element_of(const py::array& array) {
  const py::dtype dtype = array.dtype();
  return {dtype.kind(), static_cast<long>(dtype.itemsize())};
}

bool is_array_of(py::handle value, ArrayElement element) {
  return py::isinstance<py::array>(value) && element_of(py::reinterpret_borrow<py::array>(value)) == element;
}

py::array native_order(const py::array& array) {
  const py::object dtype = array.dtype();
  if (dtype.attr("isnative").cast<bool>()) return array;
  return array.attr("astype")(dtype.attr("newbyteorder")("="));
}

}  // namespace vexto
