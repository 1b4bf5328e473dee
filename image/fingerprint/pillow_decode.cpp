#include "image/fingerprint/pillow_decode.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/host_gil.h"
#include "core/unicode.h"
#include "image/common/apart_calls.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// The host's Pillow for the formats OpenCV does not read (TGA, ICO, PCX and
// the rest of that library's list), converted to the mode the caller needs.
cv::Mat decode_with_host_library(std::string_view bytes, const std::string& path, PillowMode mode) {
  vexto::HostGilAcquire gil;
  try {
    py::module_ pil = py::module_::import("PIL.Image");
    py::object stream = py::module_::import("io").attr("BytesIO")(py::bytes(bytes.data(), bytes.size()));
    py::object image = pil.attr("open")(stream).attr("convert")(mode == PillowMode::kGrey ? "L" : "RGB");
    py::array_t<uint8_t> pixels = py::module_::import("numpy").attr("ascontiguousarray")(image, "uint8");
    const int rows = static_cast<int>(pixels.shape(0)), cols = static_cast<int>(pixels.shape(1));
    const int channels = pixels.ndim() == 3 ? static_cast<int>(pixels.shape(2)) : 1;
    cv::Mat copy = cv::Mat(rows, cols, CV_8UC(channels), const_cast<uint8_t*>(pixels.data())).clone();
    if (channels == 3) cv::cvtColor(copy, copy, cv::COLOR_RGB2BGR);
    return copy;
  } catch (py::error_already_set& e) {
    if (e.matches(py::module_::import("PIL").attr("UnidentifiedImageError"))) throw UnidentifiedImage(path);
    throw ImageDecodeError(to_utf8(py::str(e.value())));
  }
}

}  // namespace

cv::Mat decode_like_pillow(std::string_view bytes, const std::string& path, PillowMode fallback_mode) {
  if (bytes.empty()) throw UnidentifiedImage(path);
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return decode_gif_first_frame(bytes);
  if ((starts_with(bytes, "\xFF\xD8\xFF") && jpeg_is_truncated(bytes)) ||
      (starts_with(bytes, "\x89PNG\r\n\x1A\n") && png_is_truncated(bytes))) {
    throw ImageDecodeError("image file is truncated");
  }
  // Unchanged: no EXIF rotation and the full bit depth, as the library opens files.
  cv::Mat image = imdecode_apart(std::string(bytes), cv::IMREAD_UNCHANGED);
  if (!image.empty()) return image;
  return decode_with_host_library(bytes, path, fallback_mode);
}

}  // namespace vexto::image
