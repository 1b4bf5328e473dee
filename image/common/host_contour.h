// A point set (contour) given to OpenCV's contour measures, read as the
// host's cv2 call reads the same value.
//
// Arrays of two or three axes whose element type OpenCV's bindings take are
// read as those bindings read them (host_image_view: the same matrix, also
// for views whose rows stay apart, which OpenCV's measures then refuse in
// their own words) and measured by the same OpenCV functions. Every other
// value (lists, None, numbers, arrays of other axes or element types) is
// measured by the host's own cv2 functions, whose results and errors are
// the host's. Contours the native code found are measured natively.
#pragma once

#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>

namespace vexto::image {

class ContourInput {
 public:
  // A host value. Needs the GIL, as do the measures of such a value and its
  // destruction.
  explicit ContourInput(pybind11::handle value);
  // A native point set; measured without the GIL.
  explicit ContourInput(cv::InputArray points) : points_(points.getMat()) {}

  double area() const;                 // contourArea
  cv::Rect bounding_rect() const;      // boundingRect
  cv::Moments moments() const;         // moments
  cv::RotatedRect min_area_rect() const;  // minAreaRect
  double arc_length(bool closed) const;   // arcLength
  double hull_area() const;            // contourArea of convexHull

  // The points, when they are measured natively (else empty).
  const cv::Mat& native_points() const { return points_; }
  bool measured_by_host() const { return host_; }

 private:
  pybind11::object call(const char* function) const;

  pybind11::object value_;  // the host value; measured by the host when `host_`
  cv::Mat points_;
  bool host_ = false;
};

}  // namespace vexto::image
