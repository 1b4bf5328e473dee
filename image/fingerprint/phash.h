// The 64-bit perceptual hash (DCT hash, 8 x 8 bits from a 32 x 32 grey
// image), bit for bit as Pillow's grey conversion and LANCZOS resize followed
// by SciPy's DCT-II compute it, because stored hashes are compared with new
// ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

namespace vexto::image {

// Bit 63 is the grid's first cell (row 0, column 0); row-major order.
using PerceptualHash = std::uint64_t;

// Pillow's "L" conversion of a decoded OpenCV image: grey (8 or 16 bit),
// BGR or BGRA (8 or 16 bit; alpha ignored). 16-bit colour keeps the high
// byte of each sample, 16-bit grey is clipped at 255, as Pillow decodes them.
cv::Mat pillow_grey(const cv::Mat& image);

// The hash of an 8-bit single-channel image taken as Pillow's "L" image.
PerceptualHash phash_of_grey(const cv::Mat& grey);

// The hash of a decoded OpenCV image (any layout pillow_grey takes).
PerceptualHash phash_of_image(const cv::Mat& image);

// The hash of `region` (clipped to the image) of a decoded image; nullopt
// when the clipped region is empty.
std::optional<PerceptualHash> phash_of_region(const cv::Mat& image, const cv::Rect& region);

// The text form: 16 lower-case hexadecimal digits.
std::string hash_to_hex(PerceptualHash hash);

// The hash library's `hex_to_hash` for 64-bit hashes: a text of 16
// characters that Python's int(text, 16) accepts. nullopt otherwise.
std::optional<PerceptualHash> hex_to_hash(std::string_view text);

// Number of differing bits, 0 to 64.
inline int hash_distance(PerceptualHash a, PerceptualHash b) { return __builtin_popcountll(a ^ b); }

}  // namespace vexto::image
