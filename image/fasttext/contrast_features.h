// Contrast and texture features of a grey image and the photo score made
// of them: gradient-direction spread, local binary pattern variety, block
// contrast and edge unevenness.
#pragma once

#include <opencv2/core.hpp>

namespace vexto::image {

struct ContrastFeatures {
  double direction_entropy;
  double edge_density;
  double edge_density_cv;
  double lbp_entropy;
  double dominant_pattern_ratio;
  double std_cv;
  double high_contrast_blocks;
  double photo_score;
  bool is_photo_likely;
};

// Normalised bins of a histogram: each count / (total + 1e-6).
std::vector<double> normalised_bins(const std::vector<long>& counts);

// The features of a single-channel image whose shorter side has at least 8
// pixels (CV_8U for the edge map; OpenCV raises otherwise). `entropy` is
// -sum(p * log(p + 1e-6)) of normalised bins, evaluated by the caller
// (NumPy's logarithm differs from the C library's in the last bit).
ContrastFeatures contrast_features(const cv::Mat& gray,
                                   double (*entropy)(const std::vector<double>& probabilities));

}  // namespace vexto::image
