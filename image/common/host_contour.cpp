#include "image/common/host_contour.h"

#include <pybind11/numpy.h>

#include <opencv2/imgproc.hpp>

#include "core/host_array.h"
#include "image/common/host_image.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

// Whether host_image_view reads `value` as OpenCV's bindings do: arrays of
// two axes, or three with at most CV_CN_MAX channels, with values, of an
// element type the bindings take, in the machine's byte order (the bindings
// read the bytes of another order as they lie, and make no matrix of an
// empty array that OpenCV's measures see as one of no points).
bool read_natively(py::handle value) {
  if (!py::isinstance<py::array>(value)) return false;
  const py::array array = plain_view(py::reinterpret_borrow<py::array>(value));
  if (array.ndim() != 2 && array.ndim() != 3) return false;
  if (array.ndim() == 3 && array.shape(2) > CV_CN_MAX) return false;
  if (array.size() == 0 || !array.dtype().attr("isnative").cast<bool>()) return false;
  return opencv_depth(element_of(array)) >= 0;
}

}  // namespace

ContourInput::ContourInput(py::handle value) : value_(py::reinterpret_borrow<py::object>(value)) {
  if (read_natively(value)) {
    points_ = host_image_view(py::reinterpret_borrow<py::array>(value), {"boundingRect", "array"});
  } else {
    host_ = true;
  }
}

py::object ContourInput::call(const char* function) const {
  return py::module_::import("cv2").attr(function)(value_);
}

double ContourInput::area() const {
  if (!host_) return cv::contourArea(points_);
  return call("contourArea").cast<double>();
}

cv::Rect ContourInput::bounding_rect() const {
  if (!host_) return cv::boundingRect(points_);
  const py::tuple r = call("boundingRect");
  return {r[0].cast<int>(), r[1].cast<int>(), r[2].cast<int>(), r[3].cast<int>()};
}

cv::Moments ContourInput::moments() const {
  if (!host_) return cv::moments(points_);
  const py::dict m = call("moments");
  auto at = [&](const char* key) { return m[key].cast<double>(); };
  return cv::Moments(at("m00"), at("m10"), at("m01"), at("m20"), at("m11"), at("m02"), at("m30"), at("m21"),
                     at("m12"), at("m03"));
}

cv::RotatedRect ContourInput::min_area_rect() const {
  if (!host_) return cv::minAreaRect(points_);
  const py::tuple r = call("minAreaRect");
  const py::tuple centre = r[0], size = r[1];
  return {cv::Point2f(centre[0].cast<float>(), centre[1].cast<float>()),
          cv::Size2f(size[0].cast<float>(), size[1].cast<float>()), r[2].cast<float>()};
}

double ContourInput::arc_length(bool closed) const {
  if (!host_) return cv::arcLength(points_, closed);
  return py::module_::import("cv2").attr("arcLength")(value_, closed).cast<double>();
}

double ContourInput::hull_area() const {
  if (!host_) {
    cv::Mat hull;  // of the points' own element type, as the host's is
    cv::convexHull(points_, hull);
    return cv::contourArea(hull);
  }
  return ContourInput(call("convexHull")).area();
}

}  // namespace vexto::image
