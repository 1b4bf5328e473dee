/*
 * Turns an image file into closed outlines and reduces each to a fixed-length numeric vector.
 * extract_shapes thresholds the image so that dark areas become foreground, traces the boundaries,
 * drops the small ones and passes each survivor to shape_features, which takes its Fourier part
 * from fourier_descriptors. That function resamples the outline to 256 points and transforms them
 * with fft256, whose root table is built on first use and shared from then on. The templates are
 * defined here, so the instantiations at the end fix which point types other code can link
 * against.
 */
#include "image/shapes/shape_features.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "core/host_signals.h"
#include "image/common/apart_calls.h"

namespace vexto::image::shapes {
namespace {

constexpr int kSamples = 256;
constexpr double kEpsilon = 1e-10;

// exp(-2 pi i m / 256) for m in [0, 256), exact at the quarter turns so
// that coefficients that are zero in exact arithmetic come out as zero.
const std::array<std::complex<double>, kSamples>& twiddles() {
  static const auto table = [] {
    // std::cos(pi / 2) comes out near 6e-17 instead of 0; snapping such values keeps that residue
    // from leaking into coefficients that should vanish.
    auto snap = [](double v) {
      if (std::fabs(v) < 1e-15) return 0.0;
      if (std::fabs(std::fabs(v) - 1) < 1e-15) return v > 0 ? 1.0 : -1.0;
      return v;
    };
    std::array<std::complex<double>, kSamples> t;
    for (int m = 0; m < kSamples; ++m) {
      const double angle = -2.0 * std::numbers::pi * m / kSamples;
      t[m] = {snap(std::cos(angle)), snap(std::sin(angle))};
    }
    return t;
  }();
  return table;
}

// In-place radix-2 decimation-in-frequency FFT of 256 values (unscaled,
// forward), output in natural order. Differences of equal samples are exact
// zeros, as in NumPy's transform, so symmetric and constant contours keep
// their zero coefficients.
void fft256(std::array<std::complex<double>, kSamples>& x) {
  const auto& w = twiddles();
  // As half shrinks, stride grows, so k * stride stays below 128 and picks the root for the
  // current block size: with half = 64 and stride = 2, k = 3 reads w[6].
  for (int half = kSamples / 2, stride = 1; half >= 1; half /= 2, stride *= 2) {
    for (int start = 0; start < kSamples; start += 2 * half) {
      for (int k = 0; k < half; ++k) {
        const std::complex<double> a = x[start + k], b = x[start + k + half];
        x[start + k] = a + b;
        x[start + k + half] = (a - b) * w[k * stride];
      }
    }
  }
  // j tracks the bit-reversed i (i = 1 gives j = 128). Swapping just when i < j handles each pair
  // once; a second swap would undo the first.
  for (int i = 0, j = 0; i < kSamples; ++i) {  // bit reversal
    if (i < j) std::swap(x[i], x[j]);
    int bit = kSamples / 2;
    for (; j & bit; bit /= 2) j ^= bit;
    j |= bit;
  }
}

// Compresses magnitudes while keeping the sign apart: 1e-3 gives about 3, -1e-3 about -3, and 0
// gives 0. The epsilon caps the result near 10 for vanishing inputs.
double log_scaled(double h) {
  const double sign = h > 0 ? 1.0 : (h < 0 ? -1.0 : 0.0);
  return -sign * std::log10(std::fabs(h) + kEpsilon);
}

}  // namespace

std::vector<Shape> extract_shapes(const std::string& path, const std::string& path_text, bool preprocess,
                                  bool with_features) {
  const cv::Mat image = imread_apart(path, cv::IMREAD_COLOR);
  if (image.empty()) throw UnreadableImage("无法读取图像: " + path_text);
  poll_host_signals();
  cv::Mat grey, binary;
  cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  if (preprocess) {
    cv::GaussianBlur(grey, grey, cv::Size(5, 5), 1);
    // Otsu's method picks the level from the histogram, so the 0 passed as threshold is ignored.
    cv::threshold(grey, binary, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    const cv::Mat kernel = cv::Mat::ones(3, 3, CV_8U);
    // Closing comes first to bridge small gaps in a stroke; opening first could erase thin strokes
    // before they were joined.
    cv::morphologyEx(binary, binary, cv::MORPH_CLOSE, kernel);
    cv::morphologyEx(binary, binary, cv::MORPH_OPEN, kernel);
  } else {
    cv::threshold(grey, binary, 127, 255, cv::THRESH_BINARY_INV);
  }
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  // RETR_TREE returns the borders of holes too, so a ring yields two contours. Keeping every
  // boundary pixel lets fourier_descriptors sample by index and still spread its samples along the
  // whole outline.
  find_contours_apart(binary, contours, cv::RETR_TREE, cv::CHAIN_APPROX_NONE, &hierarchy);
  std::vector<Shape> shapes;
  for (size_t i = 0; i < contours.size(); ++i) {
    poll_host_signals();  // a drawing can hold thousands of outlines
    const double area = cv::contourArea(contours[i]);
    if (area > kMinArea) {
      // The features must be computed before the next statement moves the contour away.
      const FeatureVector features = with_features ? shape_features(contours[i]) : FeatureVector{};
      shapes.push_back({std::move(contours[i]), area, features, static_cast<int>(i)});
    }
  }
  std::stable_sort(shapes.begin(), shapes.end(), [](const Shape& a, const Shape& b) { return a.area > b.area; });
  return shapes;
}

// The contour must have at least one point, since index 0 and n - 1 are read unconditionally.
// Points become x + iy: a shift then affects just coefficient 0, which is left out, the magnitude
// discards rotation, and dividing by the first one removes scale.
template <class Point>
std::vector<double> fourier_descriptors(const std::vector<Point>& contour, int count) {
  const size_t n = contour.size();
  // linspace(0, n - 1, 256) truncated to indices; the last is exact.
  std::array<std::complex<double>, kSamples> samples;
  const double step = (static_cast<double>(n) - 1) / (kSamples - 1);
  for (int j = 0; j < kSamples; ++j) {
    // 255 * step can round to just under n - 1 and truncate to n - 2, hence the special case.
    // Short contours repeat points: with n = 100 the step is about 0.388, so j = 0, 1 and 2 all
    // read point 0.
    const size_t k = j == kSamples - 1 ? n - 1 : static_cast<size_t>(j * step);
    samples[j] = {static_cast<double>(contour[k].x), static_cast<double>(contour[k].y)};
  }
  fft256(samples);
  std::vector<double> magnitudes;
  magnitudes.reserve(count);
  for (int k = 1; k <= count; ++k) magnitudes.push_back(std::abs(samples[k]));
  if (!magnitudes.empty()) {
    // Copied out before the loop, because the loop's first division overwrites magnitudes[0].
    const double first = magnitudes[0] + kEpsilon;
    for (double& m : magnitudes) m /= first;
  }
  return magnitudes;
}

template <class Point>
FeatureVector shape_features(const std::vector<Point>& contour) {
  FeatureVector out{};
  double hu[7];
  cv::HuMoments(cv::moments(contour), hu);
  for (int i = 0; i < 7; ++i) out[i] = log_scaled(hu[i]);
  const std::vector<double> fourier = fourier_descriptors(contour, kDescriptorCount);
  std::copy(fourier.begin(), fourier.end(), out.begin() + 7);
  double eccentricity = 1;
  // fitEllipse needs five points; smaller contours keep the value 1, the same as a circle. OpenCV
  // puts the shorter axis in width, so the ratio does not exceed 1.
  if (contour.size() >= 5) {
    const cv::RotatedRect ellipse = cv::fitEllipse(contour);
    const double minor = ellipse.size.width, major = ellipse.size.height;
    if (major > 0) eccentricity = minor / major;
  }
  const double area = cv::contourArea(contour);
  const double perimeter = cv::arcLength(contour, true);
  const cv::Rect box = cv::boundingRect(contour);
  std::vector<Point> hull;
  cv::convexHull(contour, hull);
  // Slots 0 to 6 hold the Hu values and 7 to 21 the descriptors. These indices are literals, so a
  // change to kDescriptorCount has to move them as well.
  out[22] = eccentricity;
  // A circle approaches 1, and a square of side s gives 4 pi s^2 / (16 s^2), about 0.785.
  out[23] = 4 * std::numbers::pi * area / (perimeter * perimeter + kEpsilon);
  // boundingRect counts pixels inclusively: corners at 0 and 10 enclose area 100 in an 11 by 11
  // box, giving about 0.83 rather than 1.
  out[24] = area / (static_cast<double>(box.width) * box.height + kEpsilon);
  out[25] = area / (cv::contourArea(hull) + kEpsilon);
  return out;
}

template FeatureVector shape_features(const std::vector<cv::Point>&);
template FeatureVector shape_features(const std::vector<cv::Point2f>&);
template std::vector<double> fourier_descriptors(const std::vector<cv::Point>&, int);
template std::vector<double> fourier_descriptors(const std::vector<cv::Point2f>&, int);

}  // namespace vexto::image::shapes
