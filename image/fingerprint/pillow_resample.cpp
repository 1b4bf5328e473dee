/*
 * Resizes grey images in two fixed-point passes, columns first and then rows. Each pass has
 * precompute() turn the input and output sizes into one window of integer weights per output
 * pixel, then sums the weighted bytes and lets clip8() bring the sum back to a byte. The
 * intermediate image is already rounded to 8 bits, so swapping the passes could change the result.
 */
#include "image/fingerprint/pillow_resample.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/host_signals.h"

namespace vexto::image {

namespace {

// Fixed-point precision of Pillow's 8-bit resampling.
constexpr int kPrecisionBits = 32 - 8 - 2;
constexpr double kSupport = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x = x * M_PI;
  return std::sin(x) / x;
}

double lanczos(double x) {
  if (-3.0 <= x && x < 3.0) return sinc(x) * sinc(x / 3);
  return 0.0;
}

// The filter taps of each output pixel: the first input pixel, the tap count
// and `ksize` fixed-point weights.
struct Taps {
  int ksize = 0;
  std::vector<int> first, count;
  std::vector<int32_t> weights;
};

Taps precompute(int in_size, int out_size) {
  const float in0 = 0.0f, in1 = static_cast<float>(in_size);
  double scale = static_cast<double>(in1 - in0) / out_size;
  // Shrinking widens the filter by the scale so that all input pixels contribute; enlarging keeps
  // it at its natural width.
  double filterscale = scale < 1.0 ? 1.0 : scale;
  double support = kSupport * filterscale;
  Taps taps;
  // For 70 to 32 pixels the scale is 2.1875 and the support 6.5625, so ksize is 7 * 2 + 1 = 15.
  taps.ksize = static_cast<int>(std::ceil(support)) * 2 + 1;
  taps.first.resize(out_size);
  taps.count.resize(out_size);
  taps.weights.assign(static_cast<size_t>(out_size) * taps.ksize, 0);
  std::vector<double> k(taps.ksize);
  for (int xx = 0; xx < out_size; ++xx) {
    double center = in0 + (xx + 0.5) * scale;
    double ww = 0.0;
    double ss = 1.0 / filterscale;
    // In that example pixel 0 has its center at 1.09375: xmin becomes -4 and is raised to 0, xmax
    // is 8, leaving 8 taps.
    int xmin = static_cast<int>(center - support + 0.5);
    if (xmin < 0) xmin = 0;
    int xmax = static_cast<int>(center + support + 0.5);
    if (xmax > in_size) xmax = in_size;
    xmax -= xmin;
    for (int x = 0; x < xmax; ++x) {
      double w = lanczos((x + xmin - center + 0.5) * ss);
      k[x] = w;
      ww += w;
    }
    int32_t* out = &taps.weights[static_cast<size_t>(xx) * taps.ksize];
    for (int x = 0; x < xmax; ++x) {
      // Dividing by the sum makes the weights total one even where the edge cuts the window, so
      // flat areas keep their value.
      double v = ww != 0.0 ? k[x] / ww : k[x];
      out[x] = v < 0 ? static_cast<int32_t>(-0.5 + v * (1 << kPrecisionBits))
                     : static_cast<int32_t>(0.5 + v * (1 << kPrecisionBits));
    }
    taps.first[xx] = xmin;
    taps.count[xx] = xmax;
  }
  return taps;
}

// The filter has negative lobes, so a sum next to a sharp edge can fall below 0 or exceed 255.
uint8_t clip8(int32_t v) {
  v >>= kPrecisionBits;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

cv::Mat resample_horizontal(const cv::Mat& in, int width) {
  Taps taps = precompute(in.cols, width);
  cv::Mat out(in.rows, width, CV_8U);
  for (int y = 0; y < in.rows; ++y) {
    poll_host_signals();
    const uint8_t* src = in.ptr<uint8_t>(y);
    uint8_t* dst = out.ptr<uint8_t>(y);
    for (int xx = 0; xx < width; ++xx) {
      const int32_t* k = &taps.weights[static_cast<size_t>(xx) * taps.ksize];
      const uint8_t* s = src + taps.first[xx];
      // Starting at one half in fixed point makes the shift in clip8() round to nearest instead of
      // down.
      int32_t sum = 1 << (kPrecisionBits - 1);
      for (int x = 0; x < taps.count[xx]; ++x) sum += s[x] * k[x];
      dst[xx] = clip8(sum);
    }
  }
  return out;
}

cv::Mat resample_vertical(const cv::Mat& in, int height) {
  Taps taps = precompute(in.rows, height);
  cv::Mat out(height, in.cols, CV_8U);
  for (int yy = 0; yy < height; ++yy) {
    poll_host_signals();
    const int32_t* k = &taps.weights[static_cast<size_t>(yy) * taps.ksize];
    uint8_t* dst = out.ptr<uint8_t>(yy);
    for (int x = 0; x < in.cols; ++x) {
      int32_t sum = 1 << (kPrecisionBits - 1);
      for (int y = 0; y < taps.count[yy]; ++y) sum += in.at<uint8_t>(taps.first[yy] + y, x) * k[y];
      dst[x] = clip8(sum);
    }
  }
  return out;
}

}  // namespace

cv::Mat pillow_lanczos_resize(const cv::Mat& grey, int width, int height) {
  CV_Assert(grey.type() == CV_8UC1 && !grey.empty());
  if (grey.cols == width && grey.rows == height) return grey.clone();
  // This shares the caller's pixels, but each pass writes to a new image, and at least one pass
  // runs here.
  cv::Mat out = grey;
  // Pillow filters only the rows that the vertical pass reads; every row is
  // filtered here, which gives the same values.
  if (out.cols != width) out = resample_horizontal(out, width);
  if (out.rows != height) out = resample_vertical(out, height);
  return out;
}

}  // namespace vexto::image
