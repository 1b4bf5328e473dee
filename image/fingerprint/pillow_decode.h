// Encoded image bytes decoded as the imaging library (Pillow) opens them.
//
// The perceptual hash and the colour census are defined on that library's
// pixels and stored hashes are compared with new ones, so these functions
// must accept and refuse the same files: a JPEG or PNG cut before its last
// row fails ("image file is truncated") where OpenCV fills the rest in, GIF
// is decoded here (first frame), and formats OpenCV does not know are handed
// to the host's Pillow.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

namespace vexto::image {

// Bytes the imaging library refuses to decode; an OSError for the host.
struct ImageDecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Bytes that are not an image the decoder knows.
struct UnidentifiedImage : ImageDecodeError {
  explicit UnidentifiedImage(const std::string& path)
      : ImageDecodeError("cannot identify image file '" + path + "'") {}
};

// The library's target modes, for images only the host's Pillow decodes.
enum class PillowMode { kGrey, kRgb };  // "L", "RGB"

// The decoded image in a layout pillow_grey() and the colour census take
// (grey, grey and alpha, BGR or BGRA; 8 or 16 bit). Images that only the
// host's library reads come back converted to `fallback_mode` (8-bit grey
// or BGR). Throws ImageDecodeError (UnidentifiedImage when nothing knows
// the bytes; `path` names them in that message). Takes the GIL only for the
// host's library.
cv::Mat decode_like_pillow(std::string_view bytes, const std::string& path, PillowMode fallback_mode);

// Whether the imaging library stops short of the last row of these JPEG or
// PNG bytes (false for other formats and for data it rejects otherwise).
bool jpeg_is_truncated(std::string_view bytes);
bool png_is_truncated(std::string_view bytes);

// The first frame of a GIF on its canvas, as the library's "P" (or "L")
// image converted through its palette: 8-bit BGR. Throws ImageDecodeError.
cv::Mat decode_gif_first_frame(std::string_view bytes);

}  // namespace vexto::image
