// The perceptual hash of a stored image and its ".hash" side file: 16
// lower-case hexadecimal digits next to the image, read instead of decoding
// the image again.
#pragma once

#include <optional>
#include <string>

#include "image/fingerprint/phash.h"

namespace vexto::image {

struct SideFileHash {
  PerceptualHash hash;
  bool computed;  // decoded here rather than read back from the side file
};

// The hash of the image at `image_path` from its side file, or computed from
// the image and stored in the side file (page crops get theirs written by
// save_phash_side_file first). Failures are printed as error reports and
// give nullopt. Callable without the GIL.
std::optional<SideFileHash> phash_with_side_file(const std::string& image_path);

// Decodes the image at `path` (throwing when it is missing or not an image)
// and, for a page crop, writes its side file. Returns the hash.
PerceptualHash save_phash_side_file(const std::string& path);

}  // namespace vexto::image
