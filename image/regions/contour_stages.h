// The stages that the contour-based region detectors share: smoothing,
// morphology, outer contours, the global-threshold mask and the drawing of
// the kept regions.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "image/regions/region_detection.h"

namespace vexto::image {

// `v` with no decimals, an exact half to the even neighbour.
std::string fixed0(double v);

// `op` (MORPH_CLOSE, MORPH_OPEN) with a `size` x `size` rectangle.
cv::Mat morphology(const cv::Mat& src, int op, int size, int iterations);

// Bilateral (9, 75, 75), median (5) and Gaussian (5 x 5) smoothing of the
// grey image.
cv::Mat smoothed(const cv::Mat& gray);

// The outer contours of a mask, straight runs reduced to their ends.
std::vector<PointSet> outer_contours(const cv::Mat& binary);

// The outer contours of the dark side of Otsu's threshold of `blurred`,
// closed and opened twice with a 5 x 5 rectangle: the fallback when the
// adaptive threshold leaves no region.
std::vector<PointSet> otsu_outer_contours(const cv::Mat& blurred);

// Each kept region onto `img`: its labelled green box, its outline in green
// and its box again in blue.
void draw_contour_detection(cv::Mat& img, const RegionDetection& d);

}  // namespace vexto::image
