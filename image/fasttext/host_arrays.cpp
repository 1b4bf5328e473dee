#include "image/fasttext/host_arrays.h"

#include <string>


namespace py = pybind11;

namespace vexto::image {

void raise_unpack_error(size_t expected, size_t got) {
  const std::string wanted = "(expected " + std::to_string(expected);
  if (got > expected) throw py::value_error("too many values to unpack " + wanted + ")");
  throw py::value_error("not enough values to unpack " + wanted + ", got " + std::to_string(got) + ")");
}

std::pair<int, int> two_axes(const py::array& array) {
  if (array.ndim() != 2) raise_unpack_error(2, static_cast<size_t>(array.ndim()));
  return {static_cast<int>(array.shape(0)), static_cast<int>(array.shape(1))};
}

cv::Mat typed_view(const py::array& array, OpenCvInput input) {
  if (element_of(array) == ArrayElement{'b', 1}) {
    return host_image_view(plain_view(array, py::dtype::of<uint8_t>()), input);
  }
  return host_image_view(array, input);
}

}  // namespace vexto::image
