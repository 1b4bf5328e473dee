// Where the imaging library stops short of the last row. Its decoders are
// fed the file piece by piece and fail when the data ends while rows are
// still owed; what follows the last row (a missing end marker, a cut IEND)
// does not matter. OpenCV instead fills the missing rows in, so these checks
// run before OpenCV decodes.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "image/fingerprint/pillow_decode.h"

namespace vexto::image {

namespace {

// libjpeg source over the bytes that records running dry and then supplies
// an end marker, as libjpeg's own memory source does.
struct CheckedSource {
  jpeg_source_mgr pub;
  bool exhausted = false;
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

boolean supply_end_marker(j_decompress_ptr info) {
  auto* source = reinterpret_cast<CheckedSource*>(info->src);
  source->exhausted = true;
  source->pub.next_input_byte = kEndOfImage;
  source->pub.bytes_in_buffer = sizeof kEndOfImage;
  return TRUE;
}

void skip_bytes(j_decompress_ptr info, long count) {
  jpeg_source_mgr* source = info->src;
  while (count > static_cast<long>(source->bytes_in_buffer)) {
    count -= static_cast<long>(source->bytes_in_buffer);
    supply_end_marker(info);
  }
  if (count > 0) {
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<size_t>(count);
  }
}

void no_op(j_decompress_ptr) {}

struct ErrorJump {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void jump_out(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1); }
void stay_quiet(j_common_ptr) {}

// One pass at 1/8 scale: every coefficient is entropy-decoded (that is where
// the data can run out) while the transform costs next to nothing.
bool jpeg_runs_dry(std::string_view bytes, jpeg_decompress_struct& info, CheckedSource& source, ErrorJump& error) {
  info.err = jpeg_std_error(&error.pub);
  error.pub.error_exit = jump_out;
  error.pub.output_message = stay_quiet;
  if (setjmp(error.jump)) return false;  // rejected for another reason: the decoder will say why
  jpeg_create_decompress(&info);
  source.pub.next_input_byte = reinterpret_cast<const JOCTET*>(bytes.data());
  source.pub.bytes_in_buffer = bytes.size();
  source.pub.init_source = no_op;
  source.pub.fill_input_buffer = supply_end_marker;
  source.pub.skip_input_data = skip_bytes;
  source.pub.resync_to_restart = jpeg_resync_to_restart;
  source.pub.term_source = no_op;
  info.src = &source.pub;
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || source.exhausted) return true;
  info.scale_num = 1;
  info.scale_denom = 8;
  info.dct_method = JDCT_IFAST;
  info.do_fancy_upsampling = FALSE;
  info.do_block_smoothing = FALSE;
  jpeg_start_decompress(&info);
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                             info.output_width * info.output_components, 1);
  while (info.output_scanline < info.output_height && !source.exhausted) jpeg_read_scanlines(&info, row, 1);
  return source.exhausted;
}

uint32_t big_endian32(const unsigned char* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Bytes of filtered rows a PNG's image data must inflate to.
uint64_t png_row_bytes(uint64_t width, uint64_t height, int bit_depth, int colour_type, bool interlaced) {
  static const int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
  const uint64_t bits = uint64_t(colour_type <= 6 ? kChannels[colour_type] : 0) * bit_depth;
  auto pass_bytes = [&](uint64_t w, uint64_t h) { return w && h ? h * (1 + (w * bits + 7) / 8) : 0; };
  if (!interlaced) return pass_bytes(width, height);
  static const int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  uint64_t total = 0;
  for (const auto& p : kPasses) {
    uint64_t w = width > uint64_t(p[0]) ? (width - p[0] + p[2] - 1) / p[2] : 0;
    uint64_t h = height > uint64_t(p[1]) ? (height - p[1] + p[3] - 1) / p[3] : 0;
    total += pass_bytes(w, h);
  }
  return total;
}

}  // namespace

bool jpeg_is_truncated(std::string_view bytes) {
  jpeg_decompress_struct info{};
  CheckedSource source;
  ErrorJump error;
  bool dry = jpeg_runs_dry(bytes, info, source, error);
  jpeg_destroy_decompress(&info);
  return dry;
}

bool png_is_truncated(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  // Signature, then IHDR: length, type, 13 bytes of header.
  if (size < 8 + 8 + 13 || std::string_view(bytes.data() + 12, 4) != "IHDR") return true;
  const unsigned char* header = data + 16;
  const uint64_t needed = png_row_bytes(big_endian32(header), big_endian32(header + 4), header[8], header[9],
                                        header[12] != 0);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  std::vector<unsigned char> scratch(1 << 16);
  uint64_t produced = 0;
  bool seen_data = false, stream_over = false;
  for (size_t pos = 8; pos + 8 <= size && produced < needed && !stream_over;) {
    const uint64_t length = big_endian32(data + pos);
    const bool image_data = std::string_view(bytes.data() + pos + 4, 4) == "IDAT";
    if (!image_data && seen_data) break;  // the library reads consecutive data chunks only
    if (image_data) {
      seen_data = true;
      z.next_in = const_cast<unsigned char*>(data + pos + 8);
      z.avail_in = static_cast<uInt>(std::min<uint64_t>(length, size - pos - 8));
      while (z.avail_in > 0 && produced < needed) {
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        int status = inflate(&z, Z_NO_FLUSH);
        produced += scratch.size() - z.avail_out;
        if (status == Z_STREAM_END) { stream_over = true; break; }
        if (status != Z_OK) {  // broken data: not a truncation, the decoder reports it
          inflateEnd(&z);
          return false;
        }
      }
    }
    pos += 12 + length;
  }
  inflateEnd(&z);
  return produced < needed;
}

}  // namespace vexto::image
