// Host values of the crop match: images as host arrays (read by
// image/common/host_image.h), keypoints as the host's cv2.KeyPoint objects,
// NumPy arrays of the keypoint cache, and OpenCV errors raised as the
// host's cv2.error.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>

#include <vector>

#include "image/common/host_image.h"
#include "image/crop/npy_array.h"

namespace vexto::image {

// A new host array holding a copy of `image`.
pybind11::array host_array_of(const cv::Mat& image);

// The host's cv2.error with OpenCV's own text (a RuntimeError when the host
// has no cv2).
[[noreturn]] void raise_opencv_error(const cv::Exception& error);

// Runs `fn`, raising OpenCV errors as the host's.
template <class F>
auto with_opencv_errors(F&& fn) {
  try {
    return fn();
  } catch (const cv::Exception& e) {
    raise_opencv_error(e);
  }
}

// Keypoints as the host's cv2.KeyPoint objects; when the host has no cv2, as
// objects of a look-alike class with the same attributes.
pybind11::list host_keypoints(const std::vector<cv::KeyPoint>& keypoints);

// Keypoints read from host objects with pt, size, angle, response, octave
// and class_id.
std::vector<cv::KeyPoint> keypoints_from_host(pybind11::handle keypoints);

// A NumPy array of the stored elements, and a host array (anything NumPy
// turns into a plain, non-object array) as stored elements.
pybind11::array host_array_of(const NpyArray& array);
NpyArray npy_from_host(pybind11::handle value, const char* dtype = nullptr);

}  // namespace vexto::image
