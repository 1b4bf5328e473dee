// Whether one colour covers more than 90 % of an image's pixels.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace vexto::image {

// Share of the most frequent colour of a decoded image, in per cent, with
// colours taken as Pillow's RGB conversion gives them (alpha dropped).
double dominant_colour_percentage(const cv::Mat& unchanged);

// The census of the stored image at `image_path` ("//" collapsed before
// reading), with its result line printed; false after a reported failure.
bool analyze_image_colors(const std::string& image_path);

}  // namespace vexto::image
