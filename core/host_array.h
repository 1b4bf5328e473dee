// Host NumPy arrays as they reach native code.
//
// An element type is told by what it is, its kind and item size, never by
// the identity of its dtype object: a dtype that came through pickle,
// np.load or np.frombuffer, or that names another byte order, is a new
// object equal to NumPy's own. Values stored in the other byte order are
// read through a copy in the machine's order, so every such array gives the
// values a fresh one gives.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace vexto {

// A NumPy element type: its kind ('b' bool, 'i', 'u', 'f', 'c', 'O', 'S',
// 'U', 'V', 'M', 'm') and its item size in bytes.
struct ArrayElement {
  char kind;
  long size;
  bool operator==(const ArrayElement&) const = default;
};

inline constexpr ArrayElement kUint8Element{'u', 1};
inline constexpr ArrayElement kFloat32Element{'f', 4};
inline constexpr ArrayElement kFloat64Element{'f', 8};

// The element type of `array` (GIL held).
ArrayElement element_of(const pybind11::array& array);

// Whether `value` is a NumPy array (subclasses included) of `element`.
bool is_array_of(pybind11::handle value, ArrayElement element);

// `array` itself when its values are stored in the machine's byte order
// (views and subclasses as they are), else a copy of it in that order.
pybind11::array native_order(const pybind11::array& array);

}  // namespace vexto
