// Host contours (point arrays as OpenCV's contour search returns them) as
// OpenCV point matrices.
#pragma once

#include <pybind11/numpy.h>

#include <opencv2/core.hpp>

namespace vexto::image {

// A view of `contour`'s points; `keep` holds the contiguous host array the
// view reads. OpenCV takes int32 and float32 points, and 64-bit integers
// cast to int32 as its bindings cast them: other element types fail with
// the assertion OpenCV's contour measures raise. Needs the GIL.
cv::Mat contour_mat(pybind11::handle contour, pybind11::array& keep);

}  // namespace vexto::image
