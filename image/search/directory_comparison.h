// How the similar-image search stream opens the directory image comparison
// stream (region hash buckets with geometric verification).
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>

namespace vexto::image {

struct DirectoryComparisonRequest {
  pybind11::object dir1_images, dir2_images;  // the two ImageInventoryItem lists
  std::string target_image;
  int bits = 10;
  int max_hamming_distance = 8;
  int min_matches = 2;
  int max_regions_per_image = 20;
  int max_workers = 4;
  bool debug = false;
};

// Returns the comparison's host iterator: progress texts, then the list of
// verified pairs; close() stops it. GIL held.
using DirectoryComparisonOpener = std::function<pybind11::object(const DirectoryComparisonRequest&)>;

// The comparison registers its opener at load time.
void set_directory_comparison_opener(DirectoryComparisonOpener opener);

// The registered opener's iterator; without one, the module's host-callable
// compare_directories_with_debug called with the request as keywords.
pybind11::object open_directory_comparison(const DirectoryComparisonRequest& request);

}  // namespace vexto::image
