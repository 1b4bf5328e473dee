// Counts of distinct colours and levels, as the host's unique() counts rows
// of colour triples: through tables over every colour, not a sort. The
// exact distinct-colour count is distinct_colours of image/fingerprint.
#pragma once

#include <opencv2/core.hpp>

namespace vexto::image {

// Distinct triples after each value is replaced by (v // 32) * 32, over
// every step-th pixel of every step-th row.
long distinct_quantised_colours(const cv::Mat& img, int step = 1);

// Distinct triples that cover at least `min_count` pixels each.
long significant_colours(const cv::Mat& img, long min_count);

// The number of distinct values of each channel, summed.
int distinct_channel_values(const cv::Mat& img);

// Distinct ((c0 + c1 + c2) / 3 truncated) // 32 grey bands.
int grey_bands(const cv::Mat& img);

// Distinct cells of the 4 x 4 x 4 grid of v // 64 channel bands.
int grid_cells(const cv::Mat& img);

// Pixel count of the most frequent colour after v // 32 quantisation.
long most_frequent_quantised(const cv::Mat& img);

}  // namespace vexto::image
