// The two region detectors on one image path, without their side-file
// look-up: read, detect, hash, draw (local reads), save. They need no GIL
// and throw on any failure (an unreadable image fails in the grey
// conversion).
#pragma once

#include <string>

#include "image/regions/region_detection.h"

namespace vexto::image {

// Smoothed stable regions (MSER) as convex hulls below 10000 px², thinned at
// IoU 0.3. `local`: the image is read from the local disk, and the kept
// hulls are drawn into it and written to path + "_mser.jpg".
RegionDetection run_mser_detector(const std::string& image_path, bool local, bool debug);

// Outer contours of the smoothed, adaptively thresholded and cleaned image,
// filtered by the `scene_type` settings, with a global-threshold fallback,
// thinned at IoU 0.5. `local`: read from the local disk, drawn and written
// to path + "_fd.jpg". The ".fd" file is written with the mark `detector`.
// When nothing is found the one box is the whole image and nothing is
// drawn or saved.
RegionDetection run_contour_detector(const std::string& image_path, bool local, const std::string& scene_type, bool debug,
                                bool compute_phash, std::string_view detector);

}  // namespace vexto::image
