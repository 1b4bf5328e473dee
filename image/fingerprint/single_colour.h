// The single-colour test and its ".single" side file, which holds the
// image's distinct-colour count in decimal ("1" means single-coloured).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace vexto::image {

// Number of distinct pixel values (all channels together) of an 8-bit image.
size_t distinct_colours(const cv::Mat& image);

// What save_single_colour found: no image (the reader gave none), or its
// count (whether or not the side file could be written).
struct ColourCount {
  bool image_read = false;
  std::optional<size_t> count;  // absent when counting or reading failed
};

// Reads the image through the cached reader, counts its colours and, for a
// page crop, writes the count to its side file. Never throws.
ColourCount save_single_colour(const std::string& image_path);

struct SingleColour {
  bool single;
  bool from_pixels;  // counted here rather than read from the side file
};

// The flag from the side file (written first when missing), else from the
// pixels. Storage failures other than a missing image are thrown.
SingleColour single_colour_with_side_file(const std::string& image_path);

}  // namespace vexto::image
