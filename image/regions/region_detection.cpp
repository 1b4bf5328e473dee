/*
 * Hashes the boxes of a detection and turns the native result into the tuple the host receives.
 * Hashing works on plain OpenCV data and may run on several threads, while the conversion creates
 * Python objects and so needs the GIL. The kept sets are looked up by index among the converted
 * valid sets, so those must be built first.
 */
#include "image/regions/region_detection.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstring>

#include "core/thread_pool.h"

#include "image/fingerprint/image_hash_object.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

py::array point_array(const PointSet& points, bool as_contour) {
  std::vector<py::ssize_t> shape = as_contour ? std::vector<py::ssize_t>{py::ssize_t(points.size()), 1, 2}
                                              : std::vector<py::ssize_t>{py::ssize_t(points.size()), 2};
  py::array_t<int32_t> out(shape);
  // Each cv::Point is two 32-bit ints, so both shapes share one memory layout and a single copy
  // fills either. An empty set skips the copy, as its data pointer may be null.
  if (!points.empty()) std::memcpy(out.mutable_data(), points.data(), points.size() * sizeof(cv::Point));
  return out;
}

// A box's corners as an int64 4 x 2 array, which tells it apart from a
// contour found in the image.
py::array corner_array(const PointSet& corners) {
  py::array_t<int64_t> out(std::vector<py::ssize_t>{py::ssize_t(corners.size()), 2});
  auto cells = out.mutable_unchecked<2>();
  for (size_t i = 0; i < corners.size(); ++i) {
    cells(i, 0) = corners[i].x;
    cells(i, 1) = corners[i].y;
  }
  return out;
}

}  // namespace

std::vector<std::optional<PerceptualHash>> box_hashes(const cv::Mat& img, const std::vector<cv::Rect>& boxes) {
  constexpr size_t kBoxesPerThread = 32;
  std::vector<std::optional<PerceptualHash>> hashes(boxes.size());
  // One thread per started group of 32 boxes, at most 8: 31 boxes give 1, 64 give 3, and 224 or
  // more give 8.
  const unsigned threads = static_cast<unsigned>(std::min<size_t>(8, 1 + boxes.size() / kBoxesPerThread));
  // Each call writes only its own slot, which keeps the hashes in box order without a lock.
  parallel_for(boxes.size(), [&](size_t i) { hashes[i] = phash_of_region(img, boxes[i]); }, threads);
  return hashes;
}

py::tuple detection_to_host(const RegionDetection& d, bool with_hashes) {
  py::list valid, raw, kept_boxes, kept;
  std::vector<py::object> valid_objects;
  for (const PointSet& s : d.valid) {
    valid_objects.push_back(d.valid_as_corners ? corner_array(s) : point_array(s, true));
    valid.append(valid_objects.back());
  }
  for (const PointSet& s : d.raw) raw.append(point_array(s, !d.raw_as_pixel_lists));
  for (const cv::Rect& b : d.kept_boxes) kept_boxes.append(py::make_tuple(b.x, b.y, b.width, b.height));
  // Appends the object already in `valid`, not a second conversion, so the host can match the two
  // by identity.
  for (int i : d.kept) kept.append(valid_objects[i]);
  if (!with_hashes) return py::make_tuple(kept_boxes, kept, valid, raw);
  py::list phashes;
  for (const auto& h : d.phashes) phashes.append(h ? make_image_hash(*h) : py::object(py::none()));
  return py::make_tuple(kept_boxes, kept, valid, raw, phashes);
}

py::tuple empty_detection(int members) {
  py::tuple t(members);
  for (int i = 0; i < members; ++i) t[i] = py::none();
  return t;
}

}  // namespace vexto::image
