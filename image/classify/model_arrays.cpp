/*
 * Holds integers, arrays and tree tables against exact expectations and raises
 * pickle.UnpicklingError on a mismatch. refuse_model never returns, so the code after each test
 * can rely on what was tested. check_array goes from type through dtype, shape, alignment and
 * strides to memory bounds, each step building on those before it. check_tree_nodes reads raw
 * bytes at computed offsets, so its caller must first have settled the table's dtype, contiguity
 * and length.
 */
#include "image/classify/model_arrays.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace py = pybind11;

namespace vexto::image {

namespace {

using npy = py::detail::npy_api;

// The extent [begin, end) of the memory `value` was made from, following
// the bases of views to the array or buffer that owns it.
std::pair<const char*, const char*> owner_extent(const py::handle& value) {
  py::handle owner = value;
  // The limit ends the walk on a very long chain of bases, which is then refused like an unknown
  // owner.
  for (int depth = 0; depth < 32; ++depth) {
    if (PyObject_TypeCheck(owner.ptr(), ndarray_type())) {
      auto a = py::reinterpret_borrow<py::array>(owner);
      if (a.flags() & npy::NPY_ARRAY_OWNDATA_) {
        const char* begin = static_cast<const char*>(a.data());
        return {begin, begin + a.nbytes()};
      }
      PyObject* base = py::detail::array_proxy(owner.ptr())->base;
      // Neither owning its data nor naming a base, the array gives no way to learn how far its
      // memory reaches.
      if (base == nullptr) break;
      owner = base;
      continue;
    }
    if (PyBytes_CheckExact(owner.ptr()) || PyByteArray_CheckExact(owner.ptr()) ||
        PyMemoryView_Check(owner.ptr())) {
      Py_buffer view;
      if (PyObject_GetBuffer(owner.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
      const char* begin = static_cast<const char*>(view.buf);
      const char* end = begin + view.len;
      // Only the two addresses are kept, and check_array just compares them, so the buffer need
      // not stay held.
      PyBuffer_Release(&view);
      return {begin, end};
    }
    break;
  }
  refuse_model("an array over memory of unknown extent");
}

}  // namespace

void refuse_model(const std::string& message) {
  PyErr_SetString(py::module_::import("pickle").attr("UnpicklingError").ptr(), message.c_str());
  throw py::error_already_set();
}

PyTypeObject* ndarray_type() { return py::detail::npy_api::get().PyArray_Type_; }

long long whole_number(const py::handle& value, long long low, long long high, const char* what) {
  // Python's bool is a subclass of int and would pass PyLong_Check, hence the separate exclusion.
  const bool integer = (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) ||
                       py::isinstance(value, py::module_::import("numpy").attr("integer"));
  if (!integer) refuse_model(std::string(what) + " is no whole number");
  int overflow = 0;
  py::object as_int = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!as_int) throw py::error_already_set();
  const long long n = PyLong_AsLongLongAndOverflow(as_int.ptr(), &overflow);
  // Overflow has to be tested as well as the range: for a value beyond 64 bits n is -1, which may
  // lie between low and high.
  if (overflow || n < low || n > high) refuse_model(std::string(what) + " out of range");
  return n;
}

bool is_flag(const py::handle& value) { return value.ptr() == Py_True || value.ptr() == Py_False; }

void check_array(const py::handle& value, const py::dtype& dtype, const std::vector<py::ssize_t>& shape,
                 const char* what, Layout layout) {
  const std::string name(what);
  // Comparing the type itself also refuses subclasses of ndarray, which an isinstance test would
  // admit.
  if (Py_TYPE(value.ptr()) != ndarray_type()) refuse_model(name + " is no array");
  auto a = py::reinterpret_borrow<py::array>(value);
  py::dtype got = a.dtype();
  if (!got.equal(dtype) || got.itemsize() != dtype.itemsize() || !py::bool_(got.attr("isnative")) ||
      !py::object(got.attr("fields")).equal(dtype.attr("fields")) ||
      got.attr("hasobject").cast<bool>() != dtype.attr("hasobject").cast<bool>())
    refuse_model(name + " of another type");
  if (a.ndim() != static_cast<py::ssize_t>(shape.size())) refuse_model(name + " of another shape");
  for (size_t i = 0; i < shape.size(); ++i)
    if (a.shape(i) != shape[i]) refuse_model(name + " of another shape");
  const int flags = a.flags();
  if (!(flags & npy::NPY_ARRAY_ALIGNED_)) refuse_model(name + " not aligned");
  // The strides a contiguous array of this shape has (sizes of one may have any).
  auto strides_of = [&](bool fortran) {
    // Walks from the fastest-varying axis outwards, multiplying up the expected stride. For 7 x 15
    // doubles, C order expects 120 and 8 bytes, Fortran order 8 and 56.
    py::ssize_t step = got.itemsize();
    const py::ssize_t n = a.ndim();
    for (py::ssize_t k = 0; k < n; ++k) {
      const py::ssize_t i = fortran ? k : n - 1 - k;
      if (a.shape(i) > 1 && a.strides(i) != step) return false;
      step *= a.shape(i);
    }
    return true;
  };
  if (!strides_of(false) && !(layout == Layout::kCOrF && strides_of(true)))
    refuse_model(name + " not contiguous");
  const auto [begin, end] = owner_extent(value);
  const char* data = static_cast<const char*>(a.data());
  // Compares the remaining bytes instead of forming data + nbytes, which could point past the
  // memory. With 200 bytes owned and data starting at 100, 120 bytes are refused because only 100
  // remain. Arrays of no bytes pass.
  if (a.nbytes() > 0 && (data < begin || data > end || static_cast<size_t>(end - data) < static_cast<size_t>(a.nbytes())))
    refuse_model(name + " outside its memory");
}

void check_tree_nodes(const py::array& nodes, long long count, long long features) {
  py::dict fields = nodes.dtype().attr("fields");
  // NumPy's fields mapping gives a tuple per name, with the byte offset in second place.
  auto offset = [&](const char* field) { return py::tuple(fields[field])[1].cast<py::ssize_t>(); };
  const py::ssize_t left_at = offset("left_child"), right_at = offset("right_child"), feature_at = offset("feature"),
                    threshold_at = offset("threshold");
  if (count < 1 || count > nodes.shape(0)) refuse_model("tree node count beyond its nodes");
  const char* data = static_cast<const char*>(nodes.data());
  const py::ssize_t step = nodes.itemsize();
  for (long long i = 0; i < count; ++i) {
    const char* node = data + i * step;
    int64_t left, right, feature;
    double threshold;
    // Copying bytes avoids assuming that a field is aligned within its record.
    std::memcpy(&left, node + left_at, sizeof left);
    std::memcpy(&right, node + right_at, sizeof right);
    std::memcpy(&feature, node + feature_at, sizeof feature);
    std::memcpy(&threshold, node + threshold_at, sizeof threshold);
    // One missing child is enough to enter this branch, so a node with a single child is refused.
    if (left == -1 || right == -1) {
      if (left != -1 || right != -1 || feature != -2 || threshold != -2.0) refuse_model("tree leaf marked otherwise");
      continue;
    }
    // Children must have a higher index than their parent, so every step of a walk moves forward
    // and it ends at a leaf. With count 3, node 0 may point to 1 and 2, but node 2 has no valid
    // child left and must be a leaf. A link from node 2 back to 1 could loop for ever.
    if (left <= i || left >= count || right <= i || right >= count || feature < 0 || feature >= features)
      refuse_model("tree nodes that point outside the tree");
  }
}

}  // namespace vexto::image
