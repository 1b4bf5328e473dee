#include "image/streams/array_mat.h"

#include <stdexcept>

#include "image/common/empty_image.h"

namespace py = pybind11;

namespace vexto::image {

cv::Mat mat_view(const py::array& array) {
  const int axes = static_cast<int>(array.ndim());
  if (axes != 2 && axes != 3) throw std::invalid_argument("expected an image array of two or three axes");
  const int channels = axes == 3 ? static_cast<int>(array.shape(2)) : 1;
  int depth;
  if (array.dtype().is(py::dtype::of<uint8_t>())) {
    depth = CV_8U;
  } else if (array.dtype().is(py::dtype::of<double>())) {
    depth = CV_64F;
  } else {
    throw std::invalid_argument("expected an array of 8-bit or float64 samples");
  }
  if (channels >= 1 && channels <= 4 && holds_no_pixels(array)) return no_pixel_image(array, CV_MAKETYPE(depth, channels));
  const py::ssize_t item = array.itemsize();
  if (channels < 1 || channels > 4 || array.strides(1) != item * channels ||
      (axes == 3 && array.strides(2) != item)) {
    throw std::invalid_argument("expected an image array with contiguous rows");
  }
  return cv::Mat(static_cast<int>(array.shape(0)), static_cast<int>(array.shape(1)), CV_MAKETYPE(depth, channels),
                 const_cast<void*>(array.data()), static_cast<size_t>(array.strides(0)));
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
