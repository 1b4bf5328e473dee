// Closed shapes of an image and their 26-value feature vectors: seven
// log-scaled Hu invariants, fifteen normalised Fourier descriptor
// magnitudes, and eccentricity, circularity, rectangularity and convexity.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexto::image::shapes {

constexpr int kDescriptorCount = 15;
constexpr int kFeatureCount = 7 + kDescriptorCount + 4;
constexpr double kMinArea = 100;
using FeatureVector = std::array<double, kFeatureCount>;

struct Shape {
  std::vector<cv::Point> contour;  // every boundary pixel, in tracing order
  double area;
  FeatureVector features;
  int index;  // position in the contour finder's output
};

// An image file the decoder cannot read. what() is the host's message,
// "无法读取图像: " and the path text.
class UnreadableImage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The closed dark shapes of a light image with an area above kMinArea,
// largest first (equal areas in finder order). `path` is the file's bytes
// for the decoder, `path_text` the host's text of it for the error. Without
// `with_features` the features stay zero, for a caller that computes them.
std::vector<Shape> extract_shapes(const std::string& path, const std::string& path_text, bool preprocess,
                                  bool with_features = true);

template <class Point>
FeatureVector shape_features(const std::vector<Point>& contour);

// |F1| .. |F count| of the 256-sample resampled contour's DFT, divided by
// |F1| + 1e-10. `count` is at most 255.
template <class Point>
std::vector<double> fourier_descriptors(const std::vector<Point>& contour, int count);

}  // namespace vexto::image::shapes
