#include "image/fingerprint/phash_side_file.h"

#include <stdexcept>

#include "diagnostics/stack_context.h"
#include "image/fingerprint/host_errors.h"
#include "image/fingerprint/pillow_decode.h"
#include "image/fingerprint/side_file.h"
#include "storage/storage.h"

namespace vexto::image {

namespace {

PerceptualHash hash_of_stored_image(const std::string& path) {
  return phash_of_image(decode_like_pillow(storage::read_file(path), path, PillowMode::kGrey));
}

}  // namespace

PerceptualHash save_phash_side_file(const std::string& path) {
  PerceptualHash hash = hash_of_stored_image(path);
  if (is_page_crop_png(path)) write_side_file(path + ".hash", hash_to_hex(hash));
  return hash;
}

std::optional<SideFileHash> phash_with_side_file(const std::string& image_path) {
  const std::string side = image_path + ".hash";
  long line = __LINE__ + 2;
  try {
    std::optional<PerceptualHash> decoded;
    if (!storage::exists(side)) decoded = save_phash_side_file(image_path);
    line = __LINE__ + 1;
    if (std::optional<std::string> text = read_side_file(side)) {
      if (std::optional<PerceptualHash> hash = hex_to_hash(*text)) return SideFileHash{*hash, false};
      print_context_line("行号 " + *text);
    }
    const std::string path = collapse_double_slashes(image_path);
    print_context_line(">get_phash " + path);
    // The image was decoded above unless a side file existed or the path
    // differs from the one read there.
    line = __LINE__ + 1;
    PerceptualHash hash = decoded && path == image_path ? *decoded : hash_of_stored_image(path);
    line = __LINE__ + 1;
    write_side_file(side, hash_to_hex(hash));
    return SideFileHash{hash, true};
  } catch (const std::exception& e) {
    report_error(line, e.what());
    return std::nullopt;
  }
}

}  // namespace vexto::image
