// The density-based region detector for photographs of irregular objects:
// adaptive binarisation, filtered outer contours, DBSCAN over their centres
// so that a crowd of contours is represented by its largest member, a
// density filter for many contours, box expansion for the object scenes,
// then suppression, hashes, the debug image and the ".fd" side file.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "image/regions/region_detection.h"

namespace vexto::image {

// The mark the density detector writes into the ".fd" file it shares with
// the contour detector.
inline constexpr std::string_view kDensityDetector = "fd_detect_density";

// The box corners of `cnt` grown by `expand_ratio` of its width and height
// on each side (at least 2 px), clamped to the image's left and top and to
// `w` x `h`: (x, y), (x + w', y), (x + w', y + h'), (x, y + h').
PointSet expand_contour_bounding_box(const PointSet& cnt, double expand_ratio, int w, int h);

// The centre the density stages take: the moment centroid truncated, or the
// middle of the bounding box for a contour without area.
cv::Point contour_center(const PointSet& cnt);

// Keeps the contours whose count of other centres closer than
// `search_radius` is at least the 40th percentile of all counts.
std::vector<PointSet> density_weight_filter(const std::vector<PointSet>& contours, double search_radius);

// The full detection of one image, without the side-file look-up. Runs
// without the GIL and throws on any failure (an unreadable image fails in
// the grey conversion). `local`: read from the local disk and write
// path + "_density.jpg" (drawn on when `debug`).
RegionDetection run_density_detector(const std::string& image_path, bool local, const std::string& scene_type,
                                     bool debug, bool compute_phash);

}  // namespace vexto::image
