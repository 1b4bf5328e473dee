#include "image/fasttext/local_binary_pattern.h"

#include <cmath>
#include <vector>

namespace vexto::image {

namespace {

constexpr int kPoints = 8;

// The library's sample offsets: -sin and cos of 2 pi i / 8, rounded to five
// decimals (so the diagonals sit at 0.70711, and the axes at signed zeros).
constexpr double kDiagonal = 0.70711;
constexpr double kRowOffset[kPoints] = {0.0, -kDiagonal, -1.0, -kDiagonal, -0.0, kDiagonal, 1.0, kDiagonal};
constexpr double kColOffset[kPoints] = {1.0, kDiagonal, 0.0, -kDiagonal, -1.0, -kDiagonal, -0.0, kDiagonal};

// Where a sample falls along one axis: the two neighbouring indices and
// the fraction, computed from the position as the library computes it (the
// fraction depends on the index's magnitude in the last bits).
struct AxisSample {
  long low, high;
  double fraction;
};

std::vector<AxisSample> axis_samples(int length, double offset) {
  std::vector<AxisSample> samples(length);
  for (int i = 0; i < length; ++i) {
    const double position = i + offset;
    const long low = static_cast<long>(std::floor(position));
    samples[i] = {low, static_cast<long>(std::ceil(position)), position - low};
  }
  return samples;
}

}  // namespace

cv::Mat uniform_lbp8(const cv::Mat& image) {
  cv::Mat values;
  image.convertTo(values, CV_64F);
  const int rows = values.rows, cols = values.cols;
  std::vector<AxisSample> row_samples[kPoints], col_samples[kPoints];
  for (int i = 0; i < kPoints; ++i) {
    row_samples[i] = axis_samples(rows, kRowOffset[i]);
    col_samples[i] = axis_samples(cols, kColOffset[i]);
  }
  auto pixel = [&](long y, long x) {
    return y < 0 || x < 0 || y >= rows || x >= cols ? 0.0 : values.at<double>(int(y), int(x));
  };
  cv::Mat codes(rows, cols, CV_8U);
  for (int r = 0; r < rows; ++r) {
    uint8_t* out = codes.ptr<uint8_t>(r);
    const double* centres = values.ptr<double>(r);
    for (int c = 0; c < cols; ++c) {
      int bits[kPoints];
      for (int i = 0; i < kPoints; ++i) {
        // Bilinear sample with a constant 0 border, in the library's order.
        const AxisSample& y = row_samples[i][r];
        const AxisSample& x = col_samples[i][c];
        const double top = (1 - x.fraction) * pixel(y.low, x.low) + x.fraction * pixel(y.low, x.high);
        const double bottom = (1 - x.fraction) * pixel(y.high, x.low) + x.fraction * pixel(y.high, x.high);
        bits[i] = (1 - y.fraction) * top + y.fraction * bottom - centres[c] >= 0;
      }
      // The library counts changes between neighbours 0-1, ..., 6-7 only,
      // not between the last and the first.
      int changes = 0, ones = 0;
      for (int i = 0; i < kPoints - 1; ++i) changes += bits[i] != bits[i + 1];
      for (int i = 0; i < kPoints; ++i) ones += bits[i];
      out[c] = static_cast<uint8_t>(changes <= 2 ? ones : kPoints + 1);
    }
  }
  return codes;
}

}  // namespace vexto::image
