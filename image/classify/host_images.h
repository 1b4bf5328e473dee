// Host images for the image-type classifiers: views of the caller's arrays,
// decoded images and contours handed back as host arrays, the image
// and the image argument rule.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>

#include <cstddef>
#include <utility>
#include <vector>

namespace vexto::image {

// A host 8-bit image as an OpenCV view; the returned array keeps it alive.
// `channels` 1 requires a single-channel image; TypeError for anything but
// an 8-bit NumPy array.
std::pair<pybind11::array, cv::Mat> image_view(const pybind11::handle& img, int channels);

// The colour image the classifiers measure: an 8-bit array. Anything else
// (other sample types, bytes, lists, numbers) goes through the host's own
// OpenCV calls that begin the measures (two colour conversions, the edge
// map), so the caller gets the error OpenCV raises for it.
std::pair<pybind11::array, cv::Mat> colour_view(const pybind11::object& img);

// A host array over a decoded image, sharing its pixels.
pybind11::array host_image(cv::Mat image);

// A contour as OpenCV's binding returns it: int32, n x 1 x 2.
pybind11::object contour_array(const std::vector<cv::Point>& contour);

// The ImageArgument rule: a "dir" path is read by OpenCV from the local
// disk; any other path as bytes decoded in memory, falling back to OpenCV's
// own read when that raises; anything else is the decoded image itself.
// None for an image that cannot be read.
pybind11::object read_image_argument(const pybind11::object& image_path);

}  // namespace vexto::image
