// Host image arrays read as OpenCV images: the one reader every image entry
// uses.
//
// It reads an array as OpenCV's Python bindings read it for an input of one
// of their functions: two axes, or three with the channels last; element
// types told by kind and item size (core/host_array.h), so arrays that came
// through pickle, np.load or np.frombuffer, views and subclasses read as
// fresh ones; 64-bit integers cast to int32 as the bindings cast them; values
// in the other byte order read in the machine's. An array without rows or
// columns (NumPy gives it zero strides) becomes an image of that many rows
// and columns and no pixels, which OpenCV's functions then refuse in their
// own words.
#pragma once

#include <vector>

#include <pybind11/numpy.h>

#include <opencv2/core.hpp>

#include <optional>

#include "core/host_array.h"

namespace vexto::image {

// The input of an OpenCV function an image is read for, named as OpenCV's
// bindings name it in their errors: the function and its argument. For a
// function whose bindings have several forms (their refusal lists each),
// `host_call` makes the caller's own call through the host's cv2, so the
// refusal is the host's own.
struct OpenCvInput {
  const char* function;
  const char* argument = "src";
  void (*host_call)(const pybind11::handle& array) = nullptr;
};

// `value` as the host code of an entry works on it: a NumPy array (of any
// class) as its plain view (core/host_array.h), so slicing, len(), dtype and
// the host's NumPy functions see NumPy's own array and nothing a subclass
// overrides; any other value as it came.
pybind11::object plain_if_array(pybind11::handle value);

// `value` as a plain NumPy array: an array's plain view, any other value
// through NumPy's own C conversion (np.asarray's, which nothing of a
// subclass answers past what is then checked), with NumPy's errors.
pybind11::array plain_array(pybind11::handle value);

// `value`'s values as `element`, packed in C order: plain_array, then
// NumPy's cast (core/host_array.h converted), with NumPy's errors.
pybind11::array packed_as(pybind11::handle value, const pybind11::dtype& element);

// `value`'s values as float64, in C order (packed_as).
std::vector<double> float64_values(pybind11::handle value);

// OpenCV's depth for an element type (64-bit integers: CV_32S, which they
// are cast to), or -1 for one OpenCV's bindings refuse.
int opencv_depth(ArrayElement element);

// Raises the error OpenCV's bindings raise for an array of an element type
// they refuse, given to `input`: the host's own (host_call), or else as
// cv::Exception in the bindings' words.
[[noreturn]] void refuse_element_type(const pybind11::array& array, OpenCvInput input);

// A host array as an OpenCV image, read for `input` (see above). Rows that
// can be viewed are viewed (the array must outlive the image); any other
// layout (reversed channels, strided slices, transposes, Fortran order), a
// cast or a byte swap is read from a copy the image owns. A value that is
// no array raises TypeError; another number of axes ValueError; an element
// type OpenCV's bindings refuse their cv::Exception (refuse_element_type).
cv::Mat host_image_view(const pybind11::array& array, OpenCvInput input);

// A host array as OpenCV's bindings take it for an output argument, one a
// function draws into: a view of the caller's own pixels. nullopt where the
// bindings refuse it (an element type they would have to cast, a layout
// whose rows or pixels they cannot address in place, another number of
// axes, no pixels); the caller then makes the host's own call, which raises
// or draws as the host's cv2 does. The bindings do not look at the
// writeable flag, so a read-only array is drawn into as well.
std::optional<cv::Mat> host_output_view(const pybind11::array& array);

}  // namespace vexto::image
