// The document analyzer's measures of an RGB image: the QR-code evidence,
// the natural-scene measures and the open feature operations.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "image/colour/pixel_census.h"

namespace vexto::image {

// (R + G + B) // 3 per pixel: the channel mean truncated to 8 bits.
cv::Mat channel_mean_u8(const cv::Mat& rgb);

// Contours of the Otsu-thresholded grey image that could be QR finder
// marks: area 50 to 5000, circularity strictly between 0.6 and 0.9, and a
// child contour.
int finder_pattern_candidates(const cv::Mat& gray);

// The centre row (`along_columns` true) or centre column of the shifted
// amplitude spectrum of `gray`, over the middle half of its frequencies.
// Only the zero-frequency line is needed, so it is the 1-D spectrum of the
// column (or row) sums.
std::vector<double> spectrum_profile(const cv::Mat& gray, bool along_columns);

// Whether a profile, its five central values cleared, holds four or more
// peaks of at least 0.3 of its maximum at regular spacing.
bool has_grid_peaks(const std::vector<double>& profile);

// Distinct colours quantised to 8 levels on every sample_rate-th pixel,
// sample_rate = max(1, min(h, w) // 100).
long sampled_colour_variety(const cv::Mat& rgb);

// The gradient magnitudes above 0 of the float32 channel mean, binned in
// 50 bins; empty when the image has no gradient.
std::vector<long> gradient_histogram(const cv::Mat& rgb);

// The open feature operations, each a share or a ratio from 0 to 1.
double high_contrast_edges(const cv::Mat& rgb);
double binary_regions(const cv::Mat& rgb);
double colour_uniformity(const cv::Mat& rgb);
double red_dominance(const cv::Mat& rgb);
double texture_periodicity(const cv::Mat& rgb);
double gradient_sharpness(const cv::Mat& rgb);
double grayscale_dominance(const cv::Mat& rgb);
double shape_circularity(const cv::Mat& rgb);
double shape_rectangularity(const cv::Mat& rgb);
double layout_alignment(const cv::Mat& rgb);
double text_line_density(const cv::Mat& rgb);
double stamp_clustering(const cv::Mat& rgb);

}  // namespace vexto::image
