/*
 * Carries images between Python and OpenCV in both directions. Incoming arrays become cv::Mat
 * views paired with the array that holds their memory; outgoing images and contours become NumPy
 * arrays. Reading from a path decodes the file's bytes in memory, with OpenCV's own file read as
 * the fallback. The GIL is released around reading and decoding by OpenCV and held wherever Python
 * objects are touched.
 */
#include "image/classify/host_images.h"

#include <opencv2/imgcodecs.hpp>

#include <string>

#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/unicode.h"
#include "image/common/apart_calls.h"
#include "image/streams/array_mat.h"

namespace py = pybind11;

namespace vexto::image {

// The view does not own its pixels, so a caller must keep the first member of the pair for as long
// as it uses the second.
std::pair<py::array, cv::Mat> image_view(const py::handle& img, int channels) {
  py::module_ np = py::module_::import("numpy");
  if (!py::isinstance(img, np.attr("ndarray"))) throw py::type_error("expected an image array");
  // The array's own memory packed by NumPy's C routines (its class is asked
  // for nothing).
  const py::array array = c_order(py::reinterpret_borrow<py::array>(img));
  if (element_of(array) != kUint8Element) throw py::type_error("expected an array of 8-bit values");
  cv::Mat view = mat_view(array, {"cvtColor"});
  // An empty image goes on to OpenCV, which refuses it in its own words.
  if (channels == 1 && !view.empty() && view.channels() != 1) throw py::value_error("expected a single-channel image");
  return {array, view};
}

std::pair<py::array, cv::Mat> colour_view(const py::object& img) {
  if (!is_array_of(img, kUint8Element)) {
    py::module_ cv2 = py::module_::import("cv2");
    py::object gray = cv2.attr("cvtColor")(img, cv2.attr("COLOR_BGR2GRAY"));
    cv2.attr("cvtColor")(img, cv2.attr("COLOR_BGR2HSV"));
    cv2.attr("Canny")(gray, 50, 150);
  }
  // Also reached when all three calls accept the object, so image_view's own type test still
  // decides.
  return image_view(img, 3);
}

py::array host_image(cv::Mat image) {
  // The moved header lives on the heap and holds the pixel buffer; the capsule, as the array's
  // base, deletes it when the array lets go. The image must be 8-bit, since the dtype is fixed.
  auto* owner = new cv::Mat(std::move(image));
  py::capsule base(owner, [](void* p) { delete static_cast<cv::Mat*>(p); });
  std::vector<py::ssize_t> shape{owner->rows, owner->cols};
  // Strides are in bytes, and step[0] includes any row padding. An unpadded 640 x 480 BGR image
  // has shape 480, 640, 3 and strides 1920, 3, 1.
  std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(owner->step[0]),
                                   static_cast<py::ssize_t>(owner->elemSize())};
  if (owner->channels() > 1) {
    shape.push_back(owner->channels());
    strides.push_back(1);
  }
  return py::array(py::dtype::of<uint8_t>(), shape, strides, owner->data, base);
}

py::object contour_array(const std::vector<cv::Point>& contour) {
  py::array_t<int32_t> a({static_cast<py::ssize_t>(contour.size()), py::ssize_t(1), py::ssize_t(2)});
  auto m = a.mutable_unchecked<3>();
  for (size_t i = 0; i < contour.size(); ++i) {
    m(i, 0, 0) = contour[i].x;
    m(i, 0, 1) = contour[i].y;
  }
  return a;
}

py::object read_image_argument(const py::object& image_path) {
  if (!PyUnicode_Check(image_path.ptr())) return image_path;
  const std::string path = to_utf8(image_path);  // lossless: surrogates of undecodable names kept
  auto read_by_opencv = [&]() -> py::object {
    // The platform call would read a shorter path; the host refuses this one.
    if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    // Encoded while the GIL is still held, because the block below runs without it.
    const std::string local = py::bytes(py::module_::import("os").attr("fsencode")(image_path));
    cv::Mat img;
    {
      vexto::HostGilRelease nogil;
      img = imread_apart(local, cv::IMREAD_COLOR);
    }
    return img.empty() ? py::object(py::none()) : py::object(host_image(std::move(img)));
  };
  // Only the first three characters count, so "direct.png" takes this way as well as "dir/a.png".
  if (path.compare(0, 3, "dir") == 0) return read_by_opencv();
  cv::Mat img;
  try {
    py::object file = py::module_::import("builtins").attr("open")(image_path, "rb");
    py::bytes data;
    try {
      data = file.attr("read")();
    } catch (...) {
      // Closes the file before the error travels on to the outer handlers, which choose between
      // fallback and rethrow.
      file.attr("close")();
      throw;
    }
    file.attr("close")();
    std::string bytes = data;
    // An empty buffer is the decoder's assertion failure, like any error here.
    if (bytes.empty()) return read_by_opencv();
    // If decoding throws, unwinding destroys this guard before a handler runs, so the fallback has
    // the GIL again for its Python calls.
    vexto::HostGilRelease nogil;
    img = imdecode_apart(std::move(bytes), cv::IMREAD_COLOR);
  } catch (py::error_already_set& e) {
    if (!is_ordinary_failure(e)) throw;
    return read_by_opencv();
  } catch (const cv::Exception&) {
    return read_by_opencv();
  }
  // A decoder that returns an empty image without throwing gives None directly; the fallback is
  // for exceptions and empty files.
  return img.empty() ? py::object(py::none()) : py::object(host_image(std::move(img)));
}

}  // namespace vexto::image
