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

// The code of one pixel from its eight neighbour tests.
uint8_t uniform_code(const int (&bits)[kPoints]) {
  // The library counts changes between neighbours 0-1, ..., 6-7 only, not
  // between the last and the first (which never changes the verdict).
  int changes = 0, ones = 0;
  for (int i = 0; i < kPoints - 1; ++i) changes += bits[i] != bits[i + 1];
  for (int i = 0; i < kPoints; ++i) ones += bits[i];
  return static_cast<uint8_t>(changes <= 2 ? ones : kPoints + 1);
}


template <typename Pixel>
cv::Mat codes_of(const cv::Mat& values, cv::Range band) {
  const int rows = values.rows, cols = values.cols;
  std::vector<AxisSample> row_samples[kPoints], col_samples[kPoints];
  for (int i = 0; i < kPoints; ++i) {
    row_samples[i] = axis_samples(rows, kRowOffset[i]);
    col_samples[i] = axis_samples(cols, kColOffset[i]);
  }
  auto at = [&](long y, long x) { return static_cast<double>(values.ptr<Pixel>(int(y))[x]); };
  auto pixel = [&](long y, long x) { return y < 0 || x < 0 || y >= rows || x >= cols ? 0.0 : at(y, x); };
  // Bilinear sample with a constant 0 border, in the library's order.
  auto sample = [&](int i, int r, int c, auto&& get) {
    const AxisSample& y = row_samples[i][r];
    const AxisSample& x = col_samples[i][c];
    const double top = (1 - x.fraction) * get(y.low, x.low) + x.fraction * get(y.low, x.high);
    const double bottom = (1 - x.fraction) * get(y.high, x.low) + x.fraction * get(y.high, x.high);
    return (1 - y.fraction) * top + y.fraction * bottom;
  };
  cv::Mat codes(band.size(), cols, CV_8U);
  for (int r = band.start; r < band.end; ++r) {
    uint8_t* out = codes.ptr<uint8_t>(r - band.start);
    const Pixel* centres = values.ptr<Pixel>(r);
    const bool inner_row = r > 0 && r + 1 < rows;
    for (int c = 0; c < cols; ++c) {
      const double centre = centres[c];
      int bits[kPoints];
      if (inner_row && c > 0 && c + 1 < cols) {
        // Every sample lies inside: no border test. The axis samples have
        // fraction 0 and so are the neighbouring pixels themselves.
        bits[0] = at(r, c + 1) - centre >= 0;
        bits[2] = at(r - 1, c) - centre >= 0;
        bits[4] = at(r, c - 1) - centre >= 0;
        bits[6] = at(r + 1, c) - centre >= 0;
        for (int i = 1; i < kPoints; i += 2) bits[i] = sample(i, r, c, at) - centre >= 0;
      } else {
        for (int i = 0; i < kPoints; ++i) bits[i] = sample(i, r, c, pixel) - centre >= 0;
      }
      out[c] = uniform_code(bits);
    }
  }
  return codes;
}

}  // namespace

cv::Mat uniform_lbp8(const cv::Mat& image, cv::Range rows) {
  if (rows == cv::Range::all()) rows = cv::Range(0, image.rows);
  if (image.type() == CV_8U) return codes_of<uint8_t>(image, rows);
  cv::Mat values;
  image.convertTo(values, CV_64F);
  return codes_of<double>(values, rows);
}

}  // namespace vexto::image
