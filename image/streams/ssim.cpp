#include "image/streams/ssim.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace vexto::image {

namespace {

constexpr int kWindow = 7;

// Index of `i` in a line of `n` samples mirrored about its ends (d c b a |
// a b c d | d c b a), the filter's default boundary.
int reflect(int i, int n) {
  const int period = 2 * n;
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - 1 - i;
}

// Uniform filter of one line as the filtering library runs it: the first
// window summed, then a running sum updated by (entering - leaving) / size.
void uniform_line(const double* in, int n, std::vector<double>& ext, double* out) {
  const int before = kWindow / 2, after = kWindow - before - 1;
  ext.resize(n + kWindow - 1);
  for (int i = -before; i < n + after; ++i) ext[i + before] = in[reflect(i, n)];
  double sum = 0.0;
  for (int k = 0; k < kWindow; ++k) sum += ext[k];
  sum /= static_cast<double>(kWindow);
  out[0] = sum;
  for (int i = 1; i < n; ++i) {
    sum += (ext[i + kWindow - 1] - ext[i - 1]) / static_cast<double>(kWindow);
    out[i] = sum;
  }
}

// The five local statistics: x, y, x*x, y*y, x*y.
constexpr int kStats = 5;

void statistics(const double* x, const double* y, int n, std::vector<double> (&q)[kStats]) {
  for (int i = 0; i < n; ++i) {
    q[0][i] = x[i];
    q[1][i] = y[i];
    q[2][i] = x[i] * x[i];
    q[3][i] = y[i] * y[i];
    q[4][i] = x[i] * y[i];
  }
}

// SSIM of one channel pair (CV_64F planes). The five statistics are filtered
// along axis 0 and then axis 1, as the library filters whole planes, but row
// by row, keeping only running column sums.
double channel_ssim(const cv::Mat& x, const cv::Mat& y, double data_range) {
  const int rows = x.rows, cols = x.cols, before = kWindow / 2;
  const double np = kWindow * kWindow;
  const double cov_norm = np / (np - 1);
  const double c1 = (0.01 * data_range) * (0.01 * data_range);
  const double c2 = (0.03 * data_range) * (0.03 * data_range);
  const int pad = (kWindow - 1) / 2;

  std::vector<double> column_sum[kStats], entering[kStats], leaving[kStats], filtered[kStats];
  for (int k = 0; k < kStats; ++k) {
    column_sum[k].assign(cols, 0.0);
    entering[k].resize(cols);
    leaving[k].resize(cols);
    filtered[k].resize(cols);
  }
  auto load = [&](int row, std::vector<double> (&q)[kStats]) {
    int r = reflect(row, rows);
    statistics(x.ptr<double>(r), y.ptr<double>(r), cols, q);
  };
  for (int w = 0; w < kWindow; ++w) {
    load(w - before, entering);
    for (int k = 0; k < kStats; ++k) {
      for (int i = 0; i < cols; ++i) column_sum[k][i] += entering[k][i];
    }
  }
  for (int k = 0; k < kStats; ++k) {
    for (int i = 0; i < cols; ++i) column_sum[k][i] /= static_cast<double>(kWindow);
  }
  std::vector<double> ext;
  double total = 0.0;
  for (int r = 0; r < rows; ++r) {
    if (r > 0) {
      load(r + kWindow - 1 - before, entering);
      load(r - 1 - before, leaving);
      for (int k = 0; k < kStats; ++k) {
        double* sum = column_sum[k].data();
        const double* in = entering[k].data();
        const double* out = leaving[k].data();
        for (int i = 0; i < cols; ++i) sum[i] += (in[i] - out[i]) / static_cast<double>(kWindow);
      }
    }
    if (r < pad || r >= rows - pad) continue;
    for (int k = 0; k < kStats; ++k) uniform_line(column_sum[k].data(), cols, ext, filtered[k].data());
    const double *ux = filtered[0].data(), *uy = filtered[1].data(), *uxx = filtered[2].data(),
                 *uyy = filtered[3].data(), *uxy = filtered[4].data();
    double row_sum = 0.0;
    for (int i = pad; i < cols - pad; ++i) {
      double vx = cov_norm * (uxx[i] - ux[i] * ux[i]);
      double vy = cov_norm * (uyy[i] - uy[i] * uy[i]);
      double vxy = cov_norm * (uxy[i] - ux[i] * uy[i]);
      double a1 = 2 * ux[i] * uy[i] + c1;
      double a2 = 2 * vxy + c2;
      double b1 = ux[i] * ux[i] + uy[i] * uy[i] + c1;
      double b2 = vx + vy + c2;
      row_sum += (a1 * a2) / (b1 * b2);
    }
    total += row_sum;
  }
  const double count = static_cast<double>(rows - 2 * pad) * (cols - 2 * pad);
  return total / count;
}

cv::Mat channel(const cv::Mat& image, int c) {
  cv::Mat plane;
  cv::extractChannel(image, plane, c);
  plane.convertTo(plane, CV_64F);
  return plane;
}

void check_same_shape(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.channels() != b.channels()) {
    throw std::invalid_argument("Input images must have the same dimensions.");
  }
}

}  // namespace

double structural_similarity(const cv::Mat& a, const cv::Mat& b, double data_range) {
  check_same_shape(a, b);
  if (a.rows < kWindow || a.cols < kWindow) {
    throw std::invalid_argument(
        "win_size exceeds image extent. Either ensure that your images are at least 7x7; or pass "
        "win_size explicitly in the function call, with an odd value less than or equal to the "
        "smaller side of your images. If your images are multichannel (with color channels), set "
        "channel_axis to the axis number corresponding to the channels.");
  }
  double sum = 0.0;
  for (int c = 0; c < a.channels(); ++c) sum += channel_ssim(channel(a, c), channel(b, c), data_range);
  return sum / a.channels();
}

double peak_signal_noise_ratio(const cv::Mat& a, const cv::Mat& b, double data_range) {
  check_same_shape(a, b);
  if (a.empty()) return std::numeric_limits<double>::quiet_NaN();  // NumPy's mean of no samples
  cv::Mat fa, fb;
  a.convertTo(fa, CV_64F);
  b.convertTo(fb, CV_64F);
  cv::Mat flat_a = fa.reshape(1, 1), flat_b = fb.reshape(1, 1);
  double sum = 0.0;
  for (int i = 0; i < flat_a.cols; ++i) {
    double d = flat_a.at<double>(0, i) - flat_b.at<double>(0, i);
    sum += d * d;
  }
  double mse = sum / flat_a.cols;
  if (mse == 0.0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10((data_range * data_range) / mse);
}

}  // namespace vexto::image
