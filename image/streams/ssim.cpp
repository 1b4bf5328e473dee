#include "image/streams/ssim.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/host_signals.h"
#include "core/thread_pool.h"
#include "image/common/owned_mat.h"
#include "image/common/numpy_stats.h"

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

// Uniform filter of one line as the filtering library runs it: a running
// sum of the window, the first summed in full and then updated by
// (entering - leaving), each output that sum / size.
void uniform_line(const double* in, int n, std::vector<double>& ext, double* out) {
  const int before = kWindow / 2, after = kWindow - before - 1;
  ext.resize(n + kWindow - 1);
  for (int i = -before; i < n + after; ++i) ext[i + before] = in[reflect(i, n)];
  double sum = 0.0;
  for (int k = 0; k < kWindow; ++k) sum += ext[k];
  out[0] = sum / static_cast<double>(kWindow);
  for (int i = 1; i < n; ++i) {
    sum += ext[i + kWindow - 1] - ext[i - 1];
    out[i] = sum / static_cast<double>(kWindow);
  }
}

// The five local statistics: x, y, x*x, y*y, x*y, the products in the
// samples' own precision.
constexpr int kStats = 5;

template <class T>
void statistics(const T* x, const T* y, int n, std::vector<double> (&q)[kStats]) {
  for (int i = 0; i < n; ++i) {
    q[0][i] = x[i];
    q[1][i] = y[i];
    q[2][i] = static_cast<T>(x[i] * x[i]);
    q[3][i] = static_cast<T>(y[i] * y[i]);
    q[4][i] = static_cast<T>(x[i] * y[i]);
  }
}

// SSIM of one plane pair of T samples (float or double). The five
// statistics are filtered along axis 0 and then axis 1, as the library
// filters whole planes, but row by row, keeping only running column sums.
// The filter sums in double and stores each pass's output as T; the
// formula is evaluated in T, and the mean in double.
template <class T>
double channel_ssim(const cv::Mat& x, const cv::Mat& y, double c1_value, double c2_value) {
  const int rows = x.rows, cols = x.cols, before = kWindow / 2;
  const double np = kWindow * kWindow;
  const T cov_norm = static_cast<T>(np / (np - 1));
  const T c1 = static_cast<T>(c1_value), c2 = static_cast<T>(c2_value);
  const int pad = (kWindow - 1) / 2;

  std::vector<double> column_sum[kStats], entering[kStats], leaving[kStats];
  std::vector<T> filtered[kStats];
  for (int k = 0; k < kStats; ++k) {
    column_sum[k].assign(cols, 0.0);
    entering[k].resize(cols);
    leaving[k].resize(cols);
    filtered[k].resize(cols);
  }
  auto load = [&](int row, std::vector<double> (&q)[kStats]) {
    int r = reflect(row, rows);
    statistics(x.ptr<T>(r), y.ptr<T>(r), cols, q);
  };
  for (int w = 0; w < kWindow; ++w) {
    load(w - before, entering);
    for (int k = 0; k < kStats; ++k) {
      for (int i = 0; i < cols; ++i) column_sum[k][i] += entering[k][i];
    }
  }
  // The mean of the cropped map as NumPy takes it: float64 maps summed row
  // by row, each row pairwise; float32 maps cast to float64 in buffers of
  // 8192 values that run across rows, each buffer summed pairwise.
  constexpr bool kBuffered = sizeof(T) != sizeof(double);
  std::vector<double> ext, line(cols), out(cols), map_values;
  double total = 0.0;
  for (int r = 0; r < rows; ++r) {
    poll_host_signals();
    if (r > 0) {
      load(r + kWindow - 1 - before, entering);
      load(r - 1 - before, leaving);
      for (int k = 0; k < kStats; ++k) {
        double* sum = column_sum[k].data();
        const double* in = entering[k].data();
        const double* gone = leaving[k].data();
        for (int i = 0; i < cols; ++i) sum[i] += in[i] - gone[i];
      }
    }
    if (r < pad || r >= rows - pad) continue;
    for (int k = 0; k < kStats; ++k) {
      for (int i = 0; i < cols; ++i) line[i] = static_cast<T>(column_sum[k][i] / static_cast<double>(kWindow));
      uniform_line(line.data(), cols, ext, out.data());
      for (int i = 0; i < cols; ++i) filtered[k][i] = static_cast<T>(out[i]);
    }
    const T *ux = filtered[0].data(), *uy = filtered[1].data(), *uxx = filtered[2].data(), *uyy = filtered[3].data(),
            *uxy = filtered[4].data();
    if (!kBuffered) map_values.clear();
    for (int i = pad; i < cols - pad; ++i) {
      T vx = cov_norm * (uxx[i] - ux[i] * ux[i]);
      T vy = cov_norm * (uyy[i] - uy[i] * uy[i]);
      T vxy = cov_norm * (uxy[i] - ux[i] * uy[i]);
      T a1 = 2 * ux[i] * uy[i] + c1;
      T a2 = 2 * vxy + c2;
      T b1 = ux[i] * ux[i] + uy[i] * uy[i] + c1;
      T b2 = vx + vy + c2;
      map_values.push_back(static_cast<T>((a1 * a2) / (b1 * b2)));
    }
    if (!kBuffered) total += pairwise_sum(map_values.data(), map_values.size());
  }
  if (kBuffered) total = numpy_sum(map_values.data(), map_values.size());
  const double count = static_cast<double>(rows - 2 * pad) * (cols - 2 * pad);
  return total / count;
}

// One channel as float64: whole-picture passes that cannot poll, so apart.
cv::Mat channel(const cv::Mat& image, int c) {
  return call_interruptibly([image = owned_mat(image), c] {
    cv::Mat plane;
    cv::extractChannel(image, plane, c);
    plane.convertTo(plane, CV_64F);
    return plane;
  });
}

void check_same_shape(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.channels() != b.channels()) {
    throw std::invalid_argument("Input images must have the same dimensions.");
  }
}

void check_window(const cv::Mat& a) {
  if (a.rows < kWindow || a.cols < kWindow) {
    throw std::invalid_argument(
        "win_size exceeds image extent. Either ensure that your images are at least 7x7; or pass "
        "win_size explicitly in the function call, with an odd value less than or equal to the "
        "smaller side of your images. If your images are multichannel (with color channels), set "
        "channel_axis to the axis number corresponding to the channels.");
  }
}

template <class T>
double squared_error_mean(const T* a, const T* b, size_t n) {
  // The library squares the differences in the samples' precision and sums
  // them in float64 pairwise; float32 squares are cast to float64 in
  // buffers, each summed on its own. Both passes poll between slices.
  std::vector<double> squares(n);
  constexpr size_t kSlice = size_t{1} << 20;
  for (size_t start = 0; start < n; start += kSlice) {
    poll_host_signals();
    const size_t end = std::min(n, start + kSlice);
    for (size_t i = start; i < end; ++i) {
      const T d = a[i] - b[i];
      squares[i] = static_cast<T>(d * d);
    }
  }
  const double sum = sizeof(T) == sizeof(double) ? pairwise_sum(squares.data(), n, true)
                                                 : numpy_sum(squares.data(), n, true);
  return sum / static_cast<double>(n);
}

}  // namespace

double structural_similarity(const cv::Mat& a, const cv::Mat& b, double data_range) {
  check_same_shape(a, b);
  check_window(a);
  const double c1 = (0.01 * data_range) * (0.01 * data_range), c2 = (0.03 * data_range) * (0.03 * data_range);
  double sum = 0.0;
  for (int c = 0; c < a.channels(); ++c) sum += channel_ssim<double>(channel(a, c), channel(b, c), c1, c2);
  return sum / a.channels();
}

double plane_ssim(const cv::Mat& x, const cv::Mat& y, double c1, double c2) {
  CV_Assert(x.type() == y.type() && x.size() == y.size() && (x.type() == CV_32F || x.type() == CV_64F));
  check_window(x);
  return x.type() == CV_32F ? channel_ssim<float>(x, y, c1, c2) : channel_ssim<double>(x, y, c1, c2);
}

double mean_squared_error(const float* a, const float* b, size_t n) { return squared_error_mean(a, b, n); }
double mean_squared_error(const double* a, const double* b, size_t n) { return squared_error_mean(a, b, n); }

}  // namespace vexto::image
