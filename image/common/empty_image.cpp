/*
 * Recognises host arrays with an empty first or second axis and builds an element-free OpenCV
 * matrix of the same shape.
 */
#include "image/common/empty_image.h"

namespace py = pybind11;

namespace vexto::image {

bool holds_no_pixels(const py::array& array) {
  // The axis count is tested first because shape(1) needs a second axis.
  return array.ndim() >= 2 && (array.shape(0) == 0 || array.shape(1) == 0);
}

cv::Mat no_pixel_image(const py::array& array, int type) {
  return cv::Mat(static_cast<int>(array.shape(0)), static_cast<int>(array.shape(1)), type);
}

}  // namespace vexto::image
