// Per-pixel colour classes shared by the colour classifiers, each test made
// in the arithmetic the host's array code uses: 32-bit float products and
// quotients, double-precision channel deviation.
#pragma once

#include <opencv2/core.hpp>

namespace vexto::image {

// Where red and blue sit in a three-channel 8-bit image.
enum class ChannelOrder { kRgb, kBgr };

// Pixel counts of one image; the classes overlap as their tests allow.
struct PixelCensus {
  long total = 0;
  long red = 0;             // r > g * 1.2f and r > b * 1.2f and r > 80
  long black = 0;           // every channel below 80 (the "dark" pixels)
  long white = 0;           // every channel above 200
  long grey = 0;            // channel deviation below 30 and none of red, black, white
  long low_saturation = 0;  // (max - min) / (max + 1e-6f) < 0.15f

  double share(long count) const { return static_cast<double>(count) / static_cast<double>(total); }
};

// One pass over an 8-bit three-channel image. Call without the GIL.
PixelCensus take_census(const cv::Mat& img, ChannelOrder order);

// The red test of one pixel.
bool is_red_pixel(int r, int g, int b);

// 255 where the pixel is red, 0 elsewhere.
cv::Mat red_pixel_mask(const cv::Mat& img, ChannelOrder order);

}  // namespace vexto::image
