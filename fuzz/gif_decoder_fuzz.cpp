// The image reader's own decoding: GIF first frames and the truncation
// checks of JPEG and PNG data.
#include <algorithm>

#include "fuzz/fuzz_input.h"
#include "image/fingerprint/pillow_decode.h"

using namespace vexto::image;

namespace {

// Whether a canvas the bytes can ask for lies between 16M pixels and the
// imaging library's limit: such a canvas decodes soundly but takes seconds
// in this instrumented build (12 s near the limit), past the run's
// time-out, as the imaging library takes as long to fill that many pixels.
// Larger ones are refused at once and stay in. Every image descriptor mark
// counts, each with the logical screen, so more inputs are skipped than
// need be; a mark before the real descriptor that asks for more than the
// limit does not hide the real one.
bool slow_canvas(std::string_view b) {
  if (b.size() < 10) return false;
  auto u16 = [&](size_t i) { return int64_t{uint8_t(b[i])} | int64_t{uint8_t(b[i + 1])} << 8; };
  const int64_t screen_width = u16(6), screen_height = u16(8);
  const int64_t limit = 2 * (int64_t{1024} * 1024 * 1024 / 4 / 3);
  for (size_t i = 13; i + 9 <= b.size(); ++i) {
    if (b[i] != 0x2C) continue;
    const int64_t width = std::max(screen_width, u16(i + 1) + u16(i + 5));
    const int64_t height = std::max(screen_height, u16(i + 3) + u16(i + 7));
    const int64_t pixels = width * height;
    if (pixels > (int64_t{1} << 24) && pixels <= limit) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = vexto::fuzz::bytes_of(data, size);
  if (!slow_canvas(bytes)) {
    try {
      decode_gif_first_frame(bytes);
    } catch (const ImageDecodeError&) {
    }
  }
  jpeg_is_truncated(bytes);
  png_is_truncated(bytes);
  return 0;
}
