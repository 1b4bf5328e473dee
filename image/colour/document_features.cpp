// The document analyzer's feature operations. Each is a plain measure of
// the RGB image, a share or ratio from 0 to 1, read through the channel
// mean grey (R + G + B) // 3 where it looks at brightness.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>

#include "image/colour/colour_counts.h"
#include "image/colour/document_checks.h"

namespace vexto::image {

namespace {

double share_of(const cv::Mat& mask) { return cv::countNonZero(mask) / static_cast<double>(mask.total()); }

// Sobel gradient magnitude of the grey image.
cv::Mat gradient_magnitude(const cv::Mat& rgb) {
  cv::Mat gray = channel_mean_u8(rgb), sx, sy, magnitude;
  cv::Sobel(gray, sx, CV_32F, 1, 0, 3);
  cv::Sobel(gray, sy, CV_32F, 0, 1, 3);
  cv::magnitude(sx, sy, magnitude);
  return magnitude;
}

// The outer outlines of a mask, closed with a 5 x 5 square first.
std::vector<std::vector<cv::Point>> closed_outlines(const cv::Mat& mask) {
  cv::Mat closed;
  cv::morphologyEx(mask, closed, cv::MORPH_CLOSE, cv::Mat::ones(5, 5, CV_8U));
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(closed, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  return contours;
}

const std::vector<cv::Point>* largest(const std::vector<std::vector<cv::Point>>& contours, double* area) {
  const std::vector<cv::Point>* best = nullptr;
  *area = 0;
  for (const auto& c : contours) {
    const double a = cv::contourArea(c);
    if (a > *area) {
      *area = a;
      best = &c;
    }
  }
  return best;
}

// Rows holding a pixel darker than 128, with the column of the first one
// (-1 for a row without ink).
std::vector<int> first_ink_columns(const cv::Mat& rgb) {
  const cv::Mat gray = channel_mean_u8(rgb);
  std::vector<int> first(gray.rows, -1);
  for (int y = 0; y < gray.rows; ++y) {
    const uchar* g = gray.ptr<uchar>(y);
    for (int x = 0; x < gray.cols; ++x) {
      if (g[x] < 128) {
        first[y] = x;
        break;
      }
    }
  }
  return first;
}

}  // namespace

// Share of pixels on strong Canny edges (thresholds 100 and 200).
double high_contrast_edges(const cv::Mat& rgb) {
  cv::Mat edges;
  cv::Canny(channel_mean_u8(rgb), edges, 100, 200);
  return share_of(edges);
}

// Share of pixels that are nearly black (below 50) or nearly white (above 205).
double binary_regions(const cv::Mat& rgb) {
  const cv::Mat gray = channel_mean_u8(rgb);
  cv::Mat dark, light;
  cv::compare(gray, 50, dark, cv::CMP_LT);
  cv::compare(gray, 205, light, cv::CMP_GT);
  return share_of(dark | light);
}

// Share of the most frequent colour, each channel quantised to 8 levels.
double colour_uniformity(const cv::Mat& rgb) {
  return static_cast<double>(most_frequent_quantised(rgb)) / static_cast<double>(rgb.total());
}

// Red pixels among the pixels that are not white; 0 for an all-white image.
double red_dominance(const cv::Mat& rgb) {
  const PixelCensus c = take_census(rgb, ChannelOrder::kRgb);
  const long coloured = c.total - c.white;
  return coloured > 0 ? static_cast<double>(c.red) / static_cast<double>(coloured) : 0.0;
}

// How periodic the rows' darkness is: the largest autocorrelation of the
// mean-centred row-darkness profile at lags 2 to h / 4, over its energy.
// Lines of text give a strong repeat at the line pitch.
double texture_periodicity(const cv::Mat& rgb) {
  const cv::Mat gray = channel_mean_u8(rgb);
  cv::Mat row_means;
  cv::reduce(gray, row_means, 1, cv::REDUCE_AVG, CV_64F);
  const int n = row_means.rows;
  if (n < 8) return 0.0;
  std::vector<double> p(n);
  double mean = 0;
  for (int i = 0; i < n; ++i) mean += p[i] = 255 - row_means.at<double>(i);
  mean /= n;
  double energy = 0;
  for (double& v : p) {
    v -= mean;
    energy += v * v;
  }
  if (!(energy > 0)) return 0.0;
  double best = 0;
  for (int lag = 2; lag <= n / 4; ++lag) {
    double s = 0;
    for (int i = 0; i + lag < n; ++i) s += p[i] * p[i + lag];
    best = std::max(best, s / energy);
  }
  return std::min(1.0, best);
}

// Among the pixels with a gradient above 20, the share above 100.
double gradient_sharpness(const cv::Mat& rgb) {
  const cv::Mat m = gradient_magnitude(rgb);
  cv::Mat edge, strong;
  cv::compare(m, 20, edge, cv::CMP_GT);
  cv::compare(m, 100, strong, cv::CMP_GT);
  const int edges = cv::countNonZero(edge);
  return edges > 0 ? cv::countNonZero(strong) / static_cast<double>(edges) : 0.0;
}

// Share of pixels whose channels lie within 20 of each other.
double grayscale_dominance(const cv::Mat& rgb) {
  long neutral = 0;
  for (int y = 0; y < rgb.rows; ++y) {
    const uchar* p = rgb.ptr<uchar>(y);
    for (int x = 0; x < rgb.cols; ++x, p += 3)
      neutral += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) < 20;
  }
  return static_cast<double>(neutral) / static_cast<double>(rgb.total());
}

// Circularity 4 pi A / P^2 of the largest closed red outline covering at
// least 0.1 % of the image; 0 without one.
double shape_circularity(const cv::Mat& rgb) {
  double area;
  const auto contours = closed_outlines(red_pixel_mask(rgb, ChannelOrder::kRgb));
  const std::vector<cv::Point>* outline = largest(contours, &area);
  if (outline == nullptr || area < 0.001 * static_cast<double>(rgb.total())) return 0.0;
  const double perimeter = cv::arcLength(*outline, true);
  return std::min(1.0, 4 * CV_PI * area / (perimeter * perimeter));
}

// How well the largest dark outline (Otsu foreground) fills its rotated
// rectangle; 0 without one.
double shape_rectangularity(const cv::Mat& rgb) {
  cv::Mat foreground;
  cv::threshold(channel_mean_u8(rgb), foreground, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(foreground, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  double area;
  const std::vector<cv::Point>* outline = largest(contours, &area);
  if (outline == nullptr) return 0.0;
  const cv::Size2f size = cv::minAreaRect(*outline).size;
  const double rect_area = double(size.width) * size.height;
  return rect_area > 0 ? std::min(1.0, area / rect_area) : 0.0;
}

// Share of the rows with ink whose first ink pixel lies within max(2, w / 50)
// columns of the most common first column: text shares a left margin.
double layout_alignment(const cv::Mat& rgb) {
  const std::vector<int> first = first_ink_columns(rgb);
  std::map<int, long> frequency;
  long rows = 0;
  for (int x : first) {
    if (x < 0) continue;
    ++frequency[x];
    ++rows;
  }
  if (rows == 0) return 0.0;
  const int margin = std::max_element(frequency.begin(), frequency.end(), [](const auto& a, const auto& b) {
                       return a.second < b.second;
                     })->first;
  const int tolerance = std::max(2, rgb.cols / 50);
  long aligned = 0;
  for (int x : first) aligned += x >= 0 && std::abs(x - margin) <= tolerance;
  return static_cast<double>(aligned) / static_cast<double>(rows);
}

// Bands of consecutive rows with ink (lines), per 30 rows of height,
// capped at 1: a page with a line at least every 30 rows reads 1.
double text_line_density(const cv::Mat& rgb) {
  const std::vector<int> first = first_ink_columns(rgb);
  long lines = 0;
  for (size_t y = 0; y < first.size(); ++y) lines += first[y] >= 0 && (y == 0 || first[y - 1] < 0);
  return first.empty() ? 0.0 : std::min(1.0, lines * 30.0 / static_cast<double>(first.size()));
}

// Share of the closed red area that lies in its largest outline: a stamp
// gathers its red in one place. 0 without red.
double stamp_clustering(const cv::Mat& rgb) {
  const auto contours = closed_outlines(red_pixel_mask(rgb, ChannelOrder::kRgb));
  double total = 0, area;
  for (const auto& c : contours) total += cv::contourArea(c);
  largest(contours, &area);
  return total > 0 ? area / total : 0.0;
}

}  // namespace vexto::image
