// Texture-rich windows of a grey image that share no pixel.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace vexto::image::templates {

struct TextureWindow {
  int x, y;      // top-left pixel
  double score;  // population variance of the window's own Laplacian
};

// The variance of the 3x3 Laplacian (CV_64F) of `window` taken as an image
// of its own: its border reflects the window's edge pixels, never the
// pixels around it in a larger image. As NumPy's var() sums.
double texture_score(const cv::Mat& window);

// Scores every tw x th window on the grid of `step` (rows from the top,
// left to right), then takes them best first (equal scores in grid order)
// while fewer than `top_k` are chosen, skipping any that shares a pixel
// with a chosen one. `step` must be positive; tw and th already fit the
// image.
std::vector<TextureWindow> choose_windows(const cv::Mat& grey, int tw, int th, int step, int top_k);

}  // namespace vexto::image::templates
