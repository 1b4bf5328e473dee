// Frequency features of a grey image: the centred log-magnitude spectrum
// averaged over concentric rings, and the photo verdict from the share of
// the outer rings.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace vexto::image {

// The columns 0 to w / 2 of the unnormalised forward 2-D DFT of a CV_64F
// image (NumPy's fft2), as CV_64FC2; the others are their conjugates.
// Lengths with a large prime factor go through Bluestein's algorithm over
// transforms whose lengths have small factors only.
cv::Mat half_spectrum(const cv::Mat& real);

struct FrequencyFeatures {
  bool is_photo;
  double high_freq_energy;
  double energy_ratio;
};

// The features of a CV_64F image of at least 2 x 2 pixels.
FrequencyFeatures frequency_features(const cv::Mat& gray);

}  // namespace vexto::image
