#include "image/streams/array_mat.h"

#include <stdexcept>

namespace py = pybind11;

namespace vexto::image {

cv::Mat mat_view(const py::array& array, OpenCvInput input) {
  const ArrayElement element = element_of(array);
  if (element != kUint8Element && element != kFloat64Element) {
    throw std::invalid_argument("expected an array of 8-bit or float64 samples");
  }
  if (array.ndim() == 3 && array.shape(2) > 4) throw std::invalid_argument("expected at most 4 channels");
  return host_image_view(array, input);
}

py::array host_array_copy(const cv::Mat& image) {
  std::vector<py::ssize_t> shape{image.rows, image.cols};
  if (image.channels() > 1) shape.push_back(image.channels());
  py::array out(py::dtype::of<uint8_t>(), shape);
  if (image.depth() != CV_8U) throw std::invalid_argument("expected an 8-bit image");
  cv::Mat target(image.rows, image.cols, image.type(), out.mutable_data());
  image.copyTo(target);
  return out;
}

py::object host_float64(double value) { return py::module_::import("numpy").attr("float64")(value); }

}  // namespace vexto::image
