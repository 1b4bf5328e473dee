/*
 * Takes the 3 x 3 median in the input's own depth, then widens both images to float32 before
 * subtracting, so that negative differences survive instead of being cut off at zero.
 */
#include "image/common/median_noise.h"

#include <opencv2/imgproc.hpp>

#include "image/common/numpy_stats.h"

namespace vexto::image {

float noise_std(const cv::Mat& gray) {
  cv::Mat median, gray_f, median_f, noise;
  cv::medianBlur(gray, median, 3);
  gray.convertTo(gray_f, CV_32F);
  median.convertTo(median_f, CV_32F);
  cv::subtract(gray_f, median_f, noise);
  return numpy_std_float32(noise);
}

}  // namespace vexto::image
