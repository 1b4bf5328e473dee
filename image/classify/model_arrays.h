// Checks shared by the model-file unpickler and the model check: NumPy
// arrays and tree node tables as the compiled predict paths read them,
// which trust their shapes, strides and indices.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace vexto::image {

// Raises pickle.UnpicklingError with `message`.
[[noreturn]] void refuse_model(const std::string& message);

// The host's numpy.ndarray type.
PyTypeObject* ndarray_type();

// `value` as a whole number: an int (not a bool) or a NumPy integer scalar;
// refused otherwise, or outside [low, high].
long long whole_number(const pybind11::handle& value, long long low, long long high, const char* what);

// Whether `value` is exactly True or False.
bool is_flag(const pybind11::handle& value);

enum class Layout { kC, kCOrF };

// `value` must be an exact ndarray of `dtype` (same fields, item size,
// native order) and of `shape`, aligned, contiguous in `layout` with the
// strides that layout gives, and lying inside the memory of what it was
// made from: an array owning its data, or bytes or a bytearray. An array
// over memory it cannot show the extent of is refused.
void check_array(const pybind11::handle& value, const pybind11::dtype& dtype, const std::vector<pybind11::ssize_t>& shape,
                 const char* what, Layout layout = Layout::kC);

// The node table of a tree as its predict path walks it: `count` nodes (at
// least one) of `nodes` (which holds at least that many, in the tree's node
// dtype), every split naming a feature below `features` with both children
// after it and inside the table, every leaf marked as a fitted tree marks
// it (no children, feature and threshold -2).
void check_tree_nodes(const pybind11::array& nodes, long long count, long long features);

}  // namespace vexto::image
