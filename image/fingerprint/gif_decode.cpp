// The first frame of a GIF as the imaging library opens it: a canvas the
// size of the logical screen (grown to hold the frame), filled with the
// frame's transparent index or else index 0, the frame's pixels written
// over it unmasked, every index then looked up in the frame's palette (the
// global one when the frame has none). Indices past the palette's end, and
// every index of a GIF without a palette, stand for that grey level, as in
// the library's palettes.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/host_signals.h"
#include "image/fingerprint/pillow_decode.h"

namespace vexto::image {

namespace {

struct Reader {
  std::string_view bytes;
  size_t offset = 0;
};

int read_bytes(GifFileType* gif, GifByteType* out, int count) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  size_t n = std::min<size_t>(static_cast<size_t>(count), reader->bytes.size() - reader->offset);
  std::memcpy(out, reader->bytes.data() + reader->offset, n);
  reader->offset += n;
  return static_cast<int>(n);
}

class GifFile {
 public:
  explicit GifFile(std::string_view bytes) : reader_{bytes} {
    int error = 0;
    gif_ = DGifOpen(&reader_, read_bytes, &error);
    if (gif_ == nullptr) fail(error);
  }
  ~GifFile() { DGifCloseFile(gif_, nullptr); }
  GifFile(const GifFile&) = delete;
  GifFile& operator=(const GifFile&) = delete;

  GifFileType* operator->() const { return gif_; }
  void check(int status) const {
    if (status == GIF_ERROR) fail(gif_->Error);
  }

  [[noreturn]] static void fail(int error) {
    if (error == D_GIF_ERR_READ_FAILED) throw ImageDecodeError("image file is truncated");
    const char* text = GifErrorString(error);
    throw ImageDecodeError(text != nullptr ? text : "broken data stream when reading image file");
  }

 private:
  Reader reader_;
  GifFileType* gif_ = nullptr;
};

// The transparent index a graphic control extension names, or -1.
int transparent_index(const GifByteType* block) {
  return block != nullptr && block[0] >= 4 && (block[1] & 1) ? block[4] : -1;
}

}  // namespace

cv::Mat decode_gif_first_frame(std::string_view bytes) {
  GifFile gif(bytes);
  int transparent = -1;
  for (;;) {
    GifRecordType record;
    gif.check(DGifGetRecordType(gif.operator->(), &record));
    if (record == TERMINATE_RECORD_TYPE) throw ImageDecodeError("no image in GIF file");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      gif.check(DGifGetExtension(gif.operator->(), &code, &block));
      if (code == GRAPHICS_EXT_FUNC_CODE) transparent = transparent_index(block);
      while (block != nullptr) gif.check(DGifGetExtensionNext(gif.operator->(), &block));
      continue;
    }
    if (record == IMAGE_DESC_RECORD_TYPE) break;
  }
  gif.check(DGifGetImageDesc(gif.operator->()));
  const GifImageDesc& frame = gif->Image;
  const int width = std::max(gif->SWidth, frame.Left + frame.Width);
  const int height = std::max(gif->SHeight, frame.Top + frame.Height);
  if (width <= 0 || height <= 0) throw ImageDecodeError("GIF image has no pixels");
  // The imaging library's decompression-bomb limit (twice MAX_IMAGE_PIXELS):
  // a few header bytes must not make us allocate gigabytes.
  constexpr int64_t kMaxPixels = 2 * (int64_t{1024} * 1024 * 1024 / 4 / 3);
  const int64_t pixels = int64_t{width} * height;
  if (pixels > kMaxPixels) {
    throw ImageDecodeError("Image size (" + std::to_string(pixels) + " pixels) exceeds limit of " +
                           std::to_string(kMaxPixels) + " pixels, could be decompression bomb DOS attack.");
  }
  cv::Mat indices(height, width, CV_8U, cv::Scalar(transparent >= 0 ? transparent : 0));

  static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  std::vector<GifPixelType> line(static_cast<size_t>(std::max(frame.Width, 1)));
  auto read_row = [&](int row) {
    poll_host_signals();  // a large frame decodes for seconds
    gif.check(DGifGetLine(gif.operator->(), line.data(), frame.Width));
    std::memcpy(indices.ptr<uint8_t>(frame.Top + row) + frame.Left, line.data(), static_cast<size_t>(frame.Width));
  };
  if (frame.Width > 0) {
    if (frame.Interlace) {
      for (int pass = 0; pass < 4; ++pass) {
        for (int row = kStart[pass]; row < frame.Height; row += kStep[pass]) read_row(row);
      }
    } else {
      for (int row = 0; row < frame.Height; ++row) read_row(row);
    }
  }

  const ColorMapObject* palette = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  cv::Vec3b colours[256];
  for (int i = 0; i < 256; ++i) {
    if (palette != nullptr && i < palette->ColorCount) {
      const GifColorType& c = palette->Colors[i];
      colours[i] = cv::Vec3b(c.Blue, c.Green, c.Red);
    } else {
      colours[i] = cv::Vec3b(i, i, i);
    }
  }
  cv::Mat bgr(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = indices.ptr<uint8_t>(y);
    cv::Vec3b* out = bgr.ptr<cv::Vec3b>(y);
    for (int x = 0; x < width; ++x) out[x] = colours[in[x]];
  }
  return bgr;
}

}  // namespace vexto::image
