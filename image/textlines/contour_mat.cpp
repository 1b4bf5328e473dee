#include "image/textlines/contour_mat.h"

#include "core/host_array.h"
#include "image/common/host_image.h"

namespace py = pybind11;

namespace vexto::image {

cv::Mat contour_mat(py::handle contour, py::array& keep) {
  // The points packed in the machine's order, read from the array's own
  // memory (a subclass is asked for nothing). OpenCV's bindings take 64-bit
  // integer points as 32-bit ones (NumPy's cast), as the contours of NumPy's
  // own integer arrays are.
  const py::array points = plain_array(contour);
  const ArrayElement given = element_of(points);
  const bool wide_integers = (given.kind == 'i' || given.kind == 'u') && given.size == 8;
  keep = wide_integers ? converted(points, py::dtype::of<int32_t>(), true) : c_order(points);
  const ArrayElement element = element_of(keep);
  const int depth = element == ArrayElement{'i', 4} ? CV_32S : element == kFloat32Element ? CV_32F : -1;
  if (depth < 0 || keep.size() % 2 != 0) {
    // The host's own measure refuses it in OpenCV's words (where it came
    // from); without cv2 in the host, the same assertion from here.
    try {
      py::module_::import("cv2").attr("contourArea")(contour);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ImportError)) throw;
    }
    throw cv::Exception(cv::Error::StsAssert, "npoints >= 0 && (depth == CV_32F || depth == CV_32S)",
                        "contourArea", __FILE__, __LINE__);
  }
  return cv::Mat(static_cast<int>(keep.size() / 2), 1, CV_MAKETYPE(depth, 2), keep.mutable_data());
}

}  // namespace vexto::image
