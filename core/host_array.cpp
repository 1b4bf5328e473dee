#include "core/host_array.h"

#include <stdexcept>

namespace py = pybind11;

namespace vexto {

namespace {

const py::detail::PyArray_Proxy& fields_of(const py::array& array) { return *py::detail::array_proxy(array.ptr()); }

const py::detail::PyArrayDescr_Proxy& descr_of(const py::dtype& dtype) {
  return *py::detail::array_descriptor_proxy(dtype.ptr());
}

py::array checked(PyObject* made) {
  if (made == nullptr) throw py::error_already_set();
  py::object owner = py::reinterpret_steal<py::object>(made);
  if (Py_TYPE(made) != py::detail::npy_api::get().PyArray_Type_) {
    throw std::runtime_error("NumPy's conversion gave no plain array");
  }
  return py::reinterpret_steal<py::array>(owner.release());
}

// Whether `made` describes as many values on as many axes as `from`: a
// conversion that gave anything else is never read.
void require_same_shape(const py::array& made, const py::array& from) {
  const auto& a = fields_of(made);
  const auto& b = fields_of(from);
  bool same = a.nd == b.nd;
  for (int i = 0; same && i < a.nd; ++i) same = a.dimensions[i] == b.dimensions[i];
  if (!same) throw std::runtime_error("NumPy's conversion changed the array's shape");
}

}  // namespace

ArrayElement element_of(const py::array& array) {
  const py::dtype dtype = array.dtype();
  return {dtype.kind(), static_cast<long>(dtype.itemsize())};
}

bool is_array_of(py::handle value, ArrayElement element) {
  return py::isinstance<py::array>(value) && element_of(py::reinterpret_borrow<py::array>(value)) == element;
}

py::array plain_view(const py::array& array) {
  const auto& api = py::detail::npy_api::get();
  if (Py_TYPE(array.ptr()) == api.PyArray_Type_) return array;
  py::array view = checked(api.PyArray_View_(array.ptr(), nullptr, reinterpret_cast<PyObject*>(api.PyArray_Type_)));
  require_same_shape(view, array);
  return view;
}

py::array plain_view(const py::array& array, const py::dtype& element) {
  if (element.itemsize() != array.itemsize()) throw py::value_error("a view needs an element type of the same size");
  const auto& api = py::detail::npy_api::get();
  py::array view = checked(api.PyArray_View_(array.ptr(), py::dtype(element).release().ptr(),
                                             reinterpret_cast<PyObject*>(api.PyArray_Type_)));
  require_same_shape(view, array);
  if (element_of(view) != ArrayElement{element.kind(), static_cast<long>(element.itemsize())}) {
    throw std::runtime_error("NumPy's view changed the element type");
  }
  return view;
}

py::array converted(const py::array& array, const py::dtype& element, bool c_order) {
  const py::array plain = plain_view(array);
  const py::dtype target = element.attr("newbyteorder")("=");
  const auto& api = py::detail::npy_api::get();
  const int flags = api.NPY_ARRAY_ENSUREARRAY_ | api.NPY_ARRAY_FORCECAST_ | (c_order ? api.NPY_ARRAY_C_CONTIGUOUS_ : 0);
  // PyArray_FromAny takes the element type's reference.
  py::array made = checked(api.PyArray_FromAny_(plain.ptr(), py::dtype(target).release().ptr(), 0, 0, flags, nullptr));
  require_same_shape(made, plain);
  const py::dtype got = made.dtype();
  if (descr_of(got).kind != descr_of(target).kind || got.itemsize() != target.itemsize() ||
      !got.attr("isnative").cast<bool>() ||
      (c_order && (fields_of(made).flags & api.NPY_ARRAY_C_CONTIGUOUS_) == 0)) {
    throw std::runtime_error("NumPy's conversion gave another layout");
  }
  return made;
}

py::array native_order(const py::array& array) {
  const py::dtype dtype = array.dtype();
  if (dtype.attr("isnative").cast<bool>()) return array;
  return converted(array, dtype);
}

py::array c_order(const py::array& array) { return converted(array, array.dtype(), true); }

}  // namespace vexto
