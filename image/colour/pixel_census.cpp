/*
 * Classifies 8-bit pixels by colour, taking float products and quotients from tables so that no
 * pixel needs a division. The tables are built on first use and only read afterwards. Counting and
 * masking share one red test, so the red count equals the number of 255s in the mask for the same
 * image and order.
 */
#include "image/colour/pixel_census.h"

#include <algorithm>
#include <array>

#include "core/host_signals.h"

namespace vexto::image {

namespace {

struct Tables {
  std::array<float, 256> times_1_2;                // float32(v) * 1.2f
  std::array<std::array<bool, 256>, 256> low_sat;  // [max][min]
  Tables() {
    for (int v = 0; v < 256; ++v) times_1_2[v] = static_cast<float>(v) * 1.2f;
    for (int hi = 0; hi < 256; ++hi) {
      for (int lo = 0; lo <= hi; ++lo) {
        float spread = static_cast<float>(hi) - static_cast<float>(lo);
        float sat = spread / (static_cast<float>(hi) + 1e-06f);
        // Black (hi 0) gives 0 / 1e-06 = 0 and counts as low saturation. With hi 100, lo 86 gives
        // 0.14 and passes, lo 85 does not. Entries with lo above hi are not filled, so the larger
        // value must be the first index.
        low_sat[hi][lo] = sat < 0.15f;
      }
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// The population deviation of three channel values below 30, decided on
// integers: 9 var = 3 sum(x^2) - (sum x)^2, and no triple sits on 8100, so
// this equals the double-precision test bit for bit.
bool deviation_below_30(int r, int g, int b) {
  int s = r + g + b;
  int q = r * r + g * g + b * b;
  // (0, 0, 63) gives 3 * 3969 - 3969 = 7938 and passes; (0, 0, 64) gives 8192 and fails.
  return 3 * q - s * s < 8100;
}

}  // namespace

bool is_red_pixel(int r, int g, int b) {
  const Tables& t = tables();
  const float rf = static_cast<float>(r);
  // g and b index the table, so they must lie in 0..255. With g and b at 100, r must be at least
  // 121.
  return rf > t.times_1_2[g] && rf > t.times_1_2[b] && r > 80;
}

PixelCensus take_census(const cv::Mat& img, ChannelOrder order) {
  CV_Assert(img.type() == CV_8UC3);
  const Tables& t = tables();
  // Green is at index 1 in both orders; red and blue swap between 0 and 2.
  const int ri = order == ChannelOrder::kRgb ? 0 : 2, bi = 2 - ri;
  PixelCensus c;
  c.total = static_cast<long>(img.total());
  for (int y = 0; y < img.rows; ++y) {
    poll_host_signals();
    const uchar* p = img.ptr<uchar>(y);
    for (int x = 0; x < img.cols; ++x, p += 3) {
      const int r = p[ri], g = p[1], b = p[bi];
      const bool red = is_red_pixel(r, g, b);
      const bool black = r < 80 && g < 80 && b < 80;
      const bool white = r > 200 && g > 200 && b > 200;
      c.red += red;
      c.black += black;
      c.white += white;
      // Red and white can both hold, as for (255, 201, 201), so grey has to exclude each class by
      // itself.
      c.grey += !red && !black && !white && deviation_below_30(r, g, b);
      const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
      c.low_saturation += t.low_sat[hi][lo];
    }
  }
  return c;
}

cv::Mat red_pixel_mask(const cv::Mat& img, ChannelOrder order) {
  CV_Assert(img.type() == CV_8UC3);
  const int ri = order == ChannelOrder::kRgb ? 0 : 2, bi = 2 - ri;
  // The new matrix starts uninitialised; the loops below write each of its pixels.
  cv::Mat mask(img.rows, img.cols, CV_8U);
  for (int y = 0; y < img.rows; ++y) {
    poll_host_signals();
    const uchar* p = img.ptr<uchar>(y);
    uchar* m = mask.ptr<uchar>(y);
    for (int x = 0; x < img.cols; ++x, p += 3) m[x] = is_red_pixel(p[ri], p[1], p[bi]) ? 255 : 0;
  }
  return mask;
}

}  // namespace vexto::image
