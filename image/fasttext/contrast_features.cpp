#include "image/fasttext/contrast_features.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/thread_pool.h"
#include "image/common/numpy_histogram.h"
#include "image/common/numpy_stats.h"
#include "image/fasttext/local_binary_pattern.h"

namespace vexto::image {

namespace {

constexpr int kDirectionBins = 36;
constexpr int kPatternBins = 9;
constexpr double kTiny = 1e-6;

// The square blocks of side min(h, w) / 8, row by row; what is left over
// at the right and bottom edges belongs to none.
std::vector<cv::Rect> block_grid(int rows, int cols) {
  const int side = std::min(rows, cols) / 8;
  // The host's block walk steps by the side and cannot step by 0.
  if (side == 0) throw std::invalid_argument("range() arg 3 must not be zero");
  std::vector<cv::Rect> blocks;
  for (int y = 0; y + side <= rows; y += side) {
    for (int x = 0; x + side <= cols; x += side) blocks.emplace_back(x, y, side, side);
  }
  return blocks;
}

// atan(t) for t in [0, 1] as t * P(t^2), within 3e-10 of the true value.
double atan_unit(double t) {
  static const double kCoefficients[] = {0.9999999996145572,   -0.33333323665479525, 0.19999595850717716,
                                         -0.14279048380988227, 0.11053784551254874,  -0.087961168804557,
                                         0.06710112574690541,  -0.044273649684799805, 0.022203439982383312,
                                         -0.007166158196960106, 0.0010844914651611229};
  const double t2 = t * t;
  double p = 0;
  for (int i = 10; i >= 0; --i) p = p * t2 + kCoefficients[i];
  return t * p;
}

// The histogram bin of atan2(y, x). A fast approximation decides unless it
// lies within 1e-7 of a bin edge or on an axis (signed zeros); there the
// exact value does, so the bin is always that of the exact angle.
int direction_bin(const EqualBins& bins, double y, double x) {
  if (x != 0 && y != 0) {
    const double ax = std::abs(x), ay = std::abs(y);
    double a = ay > ax ? std::numbers::pi / 2 - atan_unit(ax / ay) : atan_unit(ay / ax);
    if (x < 0) a = std::numbers::pi - a;
    if (y < 0) a = -a;
    const int bin = bins(a);
    constexpr double kMargin = 1e-7;
    if (bin >= 0 && a - bins.edge(bin) > kMargin && bins.edge(bin + 1) - a > kMargin) return bin;
  }
  return bins(std::atan2(y, x));
}

// std / (mean + 1e-6), as NumPy evaluates it on the list of block values.
double coefficient_of_variation(const std::vector<double>& values) {
  return numpy_std(values) / (numpy_mean(values) + kTiny);
}

std::vector<double> block_stds(const cv::Mat& gray, const std::vector<cv::Rect>& blocks) {
  std::vector<double> stds;
  stds.reserve(blocks.size());
  cv::Mat eight;
  if (gray.depth() == CV_8U) {
    eight = gray;
  } else {
    gray.convertTo(eight, CV_8U);
  }
  for (const cv::Rect& b : blocks) stds.push_back(numpy_std_uint8(eight(b)));
  return stds;
}

}  // namespace

std::vector<double> normalised_bins(const std::vector<long>& counts) {
  long total = 0;
  for (long c : counts) total += c;
  const double denominator = static_cast<double>(total) + kTiny;
  std::vector<double> bins(counts.size());
  for (size_t i = 0; i < counts.size(); ++i) bins[i] = static_cast<double>(counts[i]) / denominator;
  return bins;
}

// Bands of rows for the per-pixel passes, run side by side.
constexpr int kBandRows = 128;

ContrastFeatures contrast_features(const cv::Mat& gray, double (*entropy)(const std::vector<double>&)) {
  ContrastFeatures f{};
  // The derivatives of an 8-bit image are small integers: 16-bit ones hold
  // the same values as the float64 ones, in a quarter of the memory.
  const int gradient_depth = gray.depth() == CV_8U ? CV_16S : CV_64F;
  cv::Mat gx, gy, edges, codes;
  const std::vector<cv::Rect> blocks = block_grid(gray.rows, gray.cols);
  const int bands = (gray.rows + kBandRows - 1) / kBandRows;
  std::vector<std::vector<long>> direction_counts(bands, std::vector<long>(kDirectionBins, 0));
  std::vector<double> stds;
  parallel_for(4, [&](size_t task) {
    switch (task) {
      case 0: cv::Sobel(gray, gx, gradient_depth, 1, 0, 3); break;
      case 1: cv::Sobel(gray, gy, gradient_depth, 0, 1, 3); break;
      case 2: cv::Canny(gray, edges, 50, 150); break;
      case 3: stds = block_stds(gray, blocks); break;
    }
  });
  gx.convertTo(gx, CV_64F);
  gy.convertTo(gy, CV_64F);
  codes.create(gray.size(), CV_8U);
  const EqualBins direction_bin_of(kDirectionBins, -std::numbers::pi, std::numbers::pi);
  parallel_for(2 * bands, [&](size_t task) {
    const int band = static_cast<int>(task / 2);
    const cv::Range rows(band * kBandRows, std::min(gray.rows, (band + 1) * kBandRows));
    if (task % 2) {
      uniform_lbp8(gray, rows).copyTo(codes.rowRange(rows));
      return;
    }
    std::vector<long>& counts = direction_counts[band];
    for (int y = rows.start; y < rows.end; ++y) {
      const double* dx = gx.ptr<double>(y);
      const double* dy = gy.ptr<double>(y);
      for (int x = 0; x < gx.cols; ++x) {
        const int bin = direction_bin(direction_bin_of, dy[x], dx[x]);
        if (bin >= 0) ++counts[bin];
      }
    }
  });
  std::vector<long> directions(kDirectionBins, 0);
  for (const auto& counts : direction_counts) {
    for (int i = 0; i < kDirectionBins; ++i) directions[i] += counts[i];
  }
  f.direction_entropy = entropy(normalised_bins(directions));

  std::vector<long> patterns(kPatternBins, 0);
  for (int y = 0; y < codes.rows; ++y) {
    const uint8_t* row = codes.ptr<uint8_t>(y);
    for (int x = 0; x < codes.cols; ++x) ++patterns[std::min<int>(row[x], kPatternBins - 1)];
  }
  const std::vector<double> pattern_share = normalised_bins(patterns);
  f.lbp_entropy = entropy(pattern_share);
  f.dominant_pattern_ratio = *std::max_element(pattern_share.begin(), pattern_share.end());

  f.std_cv = coefficient_of_variation(stds);
  std::vector<double> sorted = stds;
  const double p75 = numpy_percentile(sorted, 75);
  long above = 0;
  for (double s : stds) above += s > p75;
  f.high_contrast_blocks = static_cast<double>(above) / static_cast<double>(stds.size());

  f.edge_density = static_cast<double>(cv::countNonZero(edges)) / (static_cast<double>(gray.rows) * gray.cols);
  std::vector<double> densities;
  densities.reserve(blocks.size());
  for (const cv::Rect& b : blocks) {
    densities.push_back(static_cast<double>(cv::countNonZero(edges(b))) / (static_cast<double>(b.width) * b.width));
  }
  f.edge_density_cv = coefficient_of_variation(densities);

  const double scores[] = {f.direction_entropy / 4.0, std::min(f.edge_density_cv / 0.8, 1.0), f.lbp_entropy / 3.5,
                           std::min(f.std_cv / 0.6, 1.0), f.high_contrast_blocks};
  double sum = 0;
  for (double s : scores) sum += s;
  f.photo_score = sum / 5;
  f.is_photo_likely = f.photo_score > 0.5;
  return f;
}

}  // namespace vexto::image
