// Evidence of a QR code: square finder marks that enclose another contour,
// and regular peaks in the centre lines of the amplitude spectrum.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

#include "image/colour/document_checks.h"
#include "image/colour/signal_compat.h"
#include "image/common/apart_calls.h"
#include "image/common/numpy_stats.h"

namespace vexto::image {

// Integer division drops the fraction: (10, 10, 12) sums to 32 and gives 10. The sum is at most
// 765, so the mean fits a byte.
cv::Mat channel_mean_u8(const cv::Mat& rgb) {
  CV_Assert(rgb.type() == CV_8UC3);
  cv::Mat gray(rgb.rows, rgb.cols, CV_8U);
  for (int y = 0; y < rgb.rows; ++y) {
    const uchar* p = rgb.ptr<uchar>(y);
    uchar* g = gray.ptr<uchar>(y);
    for (int x = 0; x < rgb.cols; ++x, p += 3) g[x] = static_cast<uchar>((p[0] + p[1] + p[2]) / 3);
  }
  return gray;
}

int finder_pattern_candidates(const cv::Mat& gray) {
  cv::Mat binary;
  cv::threshold(gray, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  // RETR_TREE with the hierarchy output is needed for the child test below.
  find_contours_apart(binary, contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE, &hierarchy);
  int count = 0;
  for (size_t i = 0; i < contours.size(); ++i) {
    const double area = cv::contourArea(contours[i]);
    if (area < 50 || area > 5000) continue;
    const double perimeter = cv::arcLength(contours[i], true);
    // 1 for a circle, pi/4 or about 0.785 for a square of any size, about 0.589 for a 1:3
    // rectangle, which the lower bound rejects. The area check above also keeps the perimeter from
    // being zero here.
    const double circularity = ((4 * CV_PI) * area) / (perimeter * perimeter);
    // hierarchy[i][2] is the index of the first child contour, -1 when nothing is nested inside.
    if (0.6 < circularity && circularity < 0.9 && hierarchy[i][2] != -1) ++count;
  }
  return count;
}

std::vector<double> spectrum_profile(const cv::Mat& gray, bool along_columns) {
  // Zero vertical frequency: the spectrum of the column sums (and the
  // other way round), which are whole numbers and so exact.
  cv::Mat sums;
  cv::reduce(gray, sums, along_columns ? 0 : 1, cv::REDUCE_SUM, CV_64F);
  // Turns the row sums into a single row, so that n and DFT_ROWS below serve both directions.
  if (!along_columns) sums = sums.t();
  const int n = sums.cols;
  const int half = n / 4, centre = n / 2;
  std::vector<double> profile;
  // Fewer than four samples leave no middle half, so the profile is empty.
  if (half == 0) return profile;
  cv::Mat spectrum;
  cv::dft(sums, spectrum, cv::DFT_COMPLEX_OUTPUT | cv::DFT_ROWS);
  const cv::Vec2d* f = spectrum.ptr<cv::Vec2d>(0);
  profile.reserve(2 * half);
  for (int j = centre - half; j < centre + half; ++j) {
    // With n = 10, centre is 5 and half is 2: j runs 3..6 and k takes 8, 9, 0, 1. Adding n is
    // needed because % keeps the sign of a negative j - centre.
    const int k = ((j - centre) % n + n) % n;  // fftshift puts frequency 0 at n // 2
    profile.push_back(std::hypot(f[k][0], f[k][1]));
  }
  return profile;
}

bool has_grid_peaks(const std::vector<double>& profile) {
  if (profile.size() < 10) return false;
  std::vector<double> centred = profile;
  const size_t centre = centred.size() / 2;
  // The middle entry is frequency 0, the overall brightness, which would otherwise dominate the
  // maximum. The size check above keeps centre - 2 and centre + 2 in range.
  for (size_t i = centre - 2; i <= centre + 2; ++i) centred[i] = 0;
  const double peak = *std::max_element(centred.begin(), centred.end());
  if (!(peak > 0)) return false;
  const std::vector<size_t> peaks = find_peaks(centred, peak * 0.3);
  if (peaks.size() < 4) return false;
  std::vector<int> gaps;
  std::vector<double> gap_values;
  for (size_t i = 1; i < peaks.size(); ++i) {
    gaps.push_back(static_cast<int>(peaks[i] - peaks[i - 1]));
    gap_values.push_back(gaps.back());
  }
  // The spread of the gaps relative to their mean, so the test doesn't depend on the spacing
  // itself. Peak indices rise strictly, so the mean is above zero.
  return numpy_std(gaps) / numpy_mean(gap_values) < 0.5;
}

}  // namespace vexto::image
