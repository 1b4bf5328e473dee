#include "image/fasttext/host_arrays.h"

#include <string>

#include "image/common/empty_image.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

int depth_of(const py::dtype& dtype) {
  switch (dtype.kind()) {
    case 'b': return CV_8U;
    case 'u':
      if (dtype.itemsize() == 1) return CV_8U;
      if (dtype.itemsize() == 2) return CV_16U;
      break;
    case 'i':
      if (dtype.itemsize() == 1) return CV_8S;
      if (dtype.itemsize() == 2) return CV_16S;
      if (dtype.itemsize() == 4) return CV_32S;
      break;
    case 'f':
      if (dtype.itemsize() == 4) return CV_32F;
      if (dtype.itemsize() == 8) return CV_64F;
      break;
  }
  throw py::type_error("Expected Ptr<cv::UMat> for argument 'src'");
}

}  // namespace

void raise_unpack_error(size_t expected, size_t got) {
  const std::string wanted = "(expected " + std::to_string(expected);
  if (got > expected) throw py::value_error("too many values to unpack " + wanted + ")");
  throw py::value_error("not enough values to unpack " + wanted + ", got " + std::to_string(got) + ")");
}

std::pair<int, int> two_axes(const py::array& array) {
  if (array.ndim() != 2) raise_unpack_error(2, static_cast<size_t>(array.ndim()));
  return {static_cast<int>(array.shape(0)), static_cast<int>(array.shape(1))};
}

cv::Mat typed_view(const py::array& array) {
  const int depth = depth_of(array.dtype());
  if (array.ndim() == 2 && holds_no_pixels(array)) return no_pixel_image(array, depth);
  const py::ssize_t item = array.itemsize();
  if (array.ndim() == 2 && array.strides(1) == item && array.strides(0) >= item * array.shape(1)) {
    return cv::Mat(static_cast<int>(array.shape(0)), static_cast<int>(array.shape(1)), depth,
                   const_cast<void*>(array.data()), static_cast<size_t>(array.strides(0)));
  }
  py::array packed = py::array::ensure(array, py::array::c_style);
  if (!packed) throw py::error_already_set();
  if (packed.ndim() != 2) throw py::value_error("expected an array of two axes");
  return cv::Mat(static_cast<int>(packed.shape(0)), static_cast<int>(packed.shape(1)), depth,
                 const_cast<void*>(packed.data())).clone();
}

}  // namespace vexto::image
