// The Bhattacharyya distance of two stored images' grey-level histograms.
#pragma once

#include <string>

namespace vexto::image {

// Reads both images in grey through the cached reader; throws when either
// cannot be read.
double histogram_distance(const std::string& image1_path, const std::string& image2_path);

}  // namespace vexto::image
