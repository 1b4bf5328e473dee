#include "image/fingerprint/single_colour.h"

#include <bit>
#include <cstdint>
#include <vector>

#include "core/host_signals.h"
#include "image/fingerprint/image_reader.h"
#include "image/fingerprint/side_file.h"
#include "storage/storage.h"

namespace vexto::image {

size_t distinct_colours(const cv::Mat& image) {
  CV_Assert(image.depth() == CV_8U && image.channels() <= 3);
  const int channels = image.channels();
  // One bit per possible 24-bit colour: exact, and one pass over the pixels.
  std::vector<uint64_t> seen((size_t(1) << (8 * channels)) / 64 + 1, 0);
  for (int y = 0; y < image.rows; ++y) {
    poll_host_signals();
    const uint8_t* p = image.ptr<uint8_t>(y);
    for (int x = 0; x < image.cols; ++x, p += channels) {
      uint32_t v = p[0];
      if (channels > 1) v |= uint32_t(p[1]) << 8;
      if (channels > 2) v |= uint32_t(p[2]) << 16;
      seen[v >> 6] |= uint64_t(1) << (v & 63);
    }
  }
  size_t count = 0;
  for (uint64_t word : seen) count += std::popcount(word);
  return count;
}

ColourCount save_single_colour(const std::string& image_path) {
  ColourCount result;
  try {
    SharedImage image = read_image(image_path);
    if (!image) return result;
    result.image_read = true;
    result.count = distinct_colours(*image);
    if (is_page_crop_png(image_path)) {
      write_side_file(image_path + ".single", std::to_string(*result.count));
    }
  } catch (const std::exception&) {
    // A failed count or write leaves no side file; the caller counts itself.
  }
  return result;
}

SingleColour single_colour_with_side_file(const std::string& image_path) {
  const std::string side = image_path + ".single";
  std::optional<ColourCount> saved;
  if (!storage::exists(side)) saved = save_single_colour(image_path);
  if (std::optional<std::string> text = read_side_file(side)) return {*text == "1", false};
  // The count just made came from the same cached image the reader gives.
  if (saved && saved->count) return {*saved->count == 1, true};
  // The reader has just failed on this image: that answer stands.
  if (saved && !saved->image_read) return {false, false};
  SharedImage image = read_image(image_path);
  if (!image) return {false, false};
  return {distinct_colours(*image) == 1, true};
}

}  // namespace vexto::image
