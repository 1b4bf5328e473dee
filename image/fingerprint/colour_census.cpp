/*
 * Packs each pixel into a 24-bit integer, nominates one colour in a first pass over the packed
 * values, counts it in a second and compares its share with 90 per cent. Both passes run in slices
 * so that host signals are still noticed on large images.
 */
#include "image/fingerprint/colour_census.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/host_signals.h"
#include "diagnostics/stack_context.h"
#include "image/fingerprint/pillow_decode.h"
#include "image/fingerprint/side_file.h"
#include "image/fingerprint/pillow_samples.h"
#include "storage/storage.h"

namespace vexto::image {

namespace {

template <typename Sample>
std::vector<uint32_t> rgb_colours(const cv::Mat& image) {
  const int channels = image.channels();
  std::vector<uint32_t> colours;
  colours.reserve(image.total());
  for (int y = 0; y < image.rows; ++y) {
    poll_host_signals();
    const Sample* p = image.ptr<Sample>(y);
    for (int x = 0; x < image.cols; ++x, p += channels) {
      if (channels < 3) {
        // Grey with or without a second channel, which is not read; the product repeats the byte,
        // so 0x7F becomes 0x7F7F7F.
        uint32_t v = pillow_sample8(p[0], channels == 1);
        colours.push_back(v * 0x010101u);
      } else {
        // Blue comes first in memory: the samples 1, 2, 3 pack to 0x030201.
        colours.push_back(uint32_t(pillow_sample8(p[2], false)) << 16 |
                          uint32_t(pillow_sample8(p[1], false)) << 8 | pillow_sample8(p[0], false));
      }
    }
  }
  return colours;
}

}  // namespace

double dominant_colour_percentage(const cv::Mat& unchanged) {
  std::vector<uint32_t> colours =
      unchanged.depth() == CV_16U ? rgb_colours<uint16_t>(unchanged) : rgb_colours<uint8_t>(unchanged);
  if (colours.empty()) throw std::runtime_error("image has no pixels");
  // Only a share above 90 % matters, and such a colour is the majority one:
  // find the majority candidate, then count it.
  uint32_t candidate = colours[0];
  size_t votes = 0, count = 0;
  constexpr size_t kSlice = size_t{1} << 20;
  for (size_t start = 0; start < colours.size(); start += kSlice) {
    poll_host_signals();
    const size_t end = std::min(colours.size(), start + kSlice);
    for (size_t i = start; i < end; ++i) {
      if (votes == 0) candidate = colours[i];
      // Adding size_t(-1) wraps round to subtract one. It cannot go below zero, because at zero
      // votes the current colour has just become the candidate.
      votes += colours[i] == candidate ? 1 : size_t(-1);
    }
  }
  for (size_t start = 0; start < colours.size(); start += kSlice) {
    poll_host_signals();
    const size_t end = std::min(colours.size(), start + kSlice);
    for (size_t i = start; i < end; ++i) count += colours[i] == candidate;
  }
  // Exact only for a majority colour: A A B B C nominates C and yields 20, although A holds 40.
  return static_cast<double>(count) / static_cast<double>(colours.size()) * 100;
}

bool analyze_image_colors(const std::string& image_path) {
  // Tracks the line that report_error names, so each assignment must keep its distance to the call
  // it announces. Exactly 90 per cent counts as not dominant.
  long line = __LINE__ + 2;
  try {
    std::string bytes = storage::read_file(collapse_double_slashes(image_path));
    line = __LINE__ + 1;
    cv::Mat image = decode_like_pillow(bytes, image_path, PillowMode::kRgb);
    line = __LINE__ + 1;
    bool dominant = dominant_colour_percentage(image) > 90;
    print_context_line(image_path + (dominant ? " True" : " False"));
    return dominant;
  } catch (const std::exception& e) {
    report_error(line, e.what());
    return false;
  }
}

}  // namespace vexto::image
