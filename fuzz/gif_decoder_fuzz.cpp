// The image reader's own decoding: GIF first frames and the truncation
// checks of JPEG and PNG data.
#include "fuzz/fuzz_input.h"
#include "image/fingerprint/pillow_decode.h"

using namespace vexto::image;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = vexto::fuzz::bytes_of(data, size);
  try {
    decode_gif_first_frame(bytes);
  } catch (const ImageDecodeError&) {
  }
  jpeg_is_truncated(bytes);
  png_is_truncated(bytes);
  return 0;
}
