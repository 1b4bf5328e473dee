#include "image/fasttext/contrast_features.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "image/fasttext/local_binary_pattern.h"
#include "image/fasttext/numpy_stats.h"
#include "image/typecheck/numpy_compat.h"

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

ContrastFeatures contrast_features(const cv::Mat& gray, double (*entropy)(const std::vector<double>&)) {
  ContrastFeatures f{};
  cv::Mat gx, gy;
  cv::Sobel(gray, gx, CV_64F, 1, 0, 3);
  cv::Sobel(gray, gy, CV_64F, 0, 1, 3);
  const EqualBins direction_bin(kDirectionBins, -std::numbers::pi, std::numbers::pi);
  std::vector<long> directions(kDirectionBins, 0);
  for (int y = 0; y < gx.rows; ++y) {
    const double* dx = gx.ptr<double>(y);
    const double* dy = gy.ptr<double>(y);
    for (int x = 0; x < gx.cols; ++x) {
      const int bin = direction_bin(std::atan2(dy[x], dx[x]));
      if (bin >= 0) ++directions[bin];
    }
  }
  f.direction_entropy = entropy(normalised_bins(directions));

  const cv::Mat codes = uniform_lbp8(gray);
  std::vector<long> patterns(kPatternBins, 0);
  for (int y = 0; y < codes.rows; ++y) {
    const uint8_t* row = codes.ptr<uint8_t>(y);
    for (int x = 0; x < codes.cols; ++x) ++patterns[std::min<int>(row[x], kPatternBins - 1)];
  }
  const std::vector<double> pattern_share = normalised_bins(patterns);
  f.lbp_entropy = entropy(pattern_share);
  f.dominant_pattern_ratio = *std::max_element(pattern_share.begin(), pattern_share.end());

  const std::vector<cv::Rect> blocks = block_grid(gray.rows, gray.cols);
  std::vector<double> stds = block_stds(gray, blocks);
  f.std_cv = coefficient_of_variation(stds);
  std::vector<double> sorted = stds;
  const double p75 = numpy_percentile(sorted, 75);
  long above = 0;
  for (double s : stds) above += s > p75;
  f.high_contrast_blocks = static_cast<double>(above) / static_cast<double>(stds.size());

  cv::Mat edges;
  cv::Canny(gray, edges, 50, 150);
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
