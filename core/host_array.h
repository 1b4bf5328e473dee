// Host NumPy arrays as they reach native code.
//
// An element type is told by what it is, its kind and item size, never by
// the identity of its dtype object: a dtype that came through pickle,
// np.load or np.frombuffer, or that names another byte order, is a new
// object equal to NumPy's own. Values stored in the other byte order are
// read through a copy in the machine's order, so every such array gives the
// values a fresh one gives.
//
// An array is read from its own C structure (shape, strides, element type,
// data) and from memory it owns or holds; nothing a subclass can override
// (astype, __array__, shape, strides, dtype, view, copy, reshape,
// __array_function__ ...) is asked for values or for their layout. A cast,
// byte swap or packing is NumPy's own C conversion of a base-class view,
// checked against the array it was made from before anything reads it.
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

// `array` itself when it is of NumPy's own array class, else a view of
// the same memory as one (which holds `array`), made from its C structure
// alone: no method or attribute of a subclass is called. `array` must be a
// NumPy array (py::isinstance<py::array>).
pybind11::array plain_view(const pybind11::array& array);

// A view of `array`'s memory as `element`, an element type of the same
// item size (bool as uint8), of NumPy's own array class; ValueError for
// another item size.
pybind11::array plain_view(const pybind11::array& array, const pybind11::dtype& element);

// `array`'s values as `element` in the machine's byte order, cast as
// NumPy's astype casts (unsafe casting: 64-bit integers wrap to 32 bits),
// and laid out in C order when `c_order`: `array` itself (or its plain
// view) when it is so already, else a new base-class array of its shape.
pybind11::array converted(const pybind11::array& array, const pybind11::dtype& element, bool c_order = false);

// `array` itself when its values are stored in the machine's byte order
// (views and subclasses as they are), else a copy of it in that order (of
// NumPy's own array class).
pybind11::array native_order(const pybind11::array& array);

// `array`'s values packed in C order in the machine's byte order (see
// converted).
pybind11::array c_order(const pybind11::array& array);

}  // namespace vexto
