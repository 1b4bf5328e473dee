#include "image/fasttext/frequency_features.h"

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>

#include "core/thread_pool.h"
#include "image/common/numpy_stats.h"

namespace vexto::image {

namespace {

using Complex = std::complex<double>;

int largest_prime_factor(int n) {
  int largest = 1;
  for (int p = 2; p * p <= n; ++p) {
    while (n % p == 0) {
      largest = p;
      n /= p;
    }
  }
  return n > 1 ? n : largest;
}

// OpenCV's transform is fast for small factors and quadratic in a large
// prime one.
constexpr int kLargestDirectFactor = 31;

// Runs fn on consecutive chunks of [0, rows) side by side: the rows of a
// row-wise transform are independent.
void for_row_chunks(int rows, const std::function<void(cv::Range)>& fn) {
  constexpr int kChunk = 64;
  const int chunks = (rows + kChunk - 1) / kChunk;
  parallel_for(static_cast<size_t>(chunks), [&](size_t i) {
    const int start = static_cast<int>(i) * kChunk;
    fn(cv::Range(start, std::min(rows, start + kChunk)));
  });
}

// The DFT of every row of a CV_64FC2 matrix by Bluestein's chirp-z
// algorithm: a length-n transform as a convolution of a length with small
// factors only.
cv::Mat bluestein_rows(const cv::Mat& rows) {
  const int n = rows.cols;
  const int m = cv::getOptimalDFTSize(2 * n - 1);
  // chirp[k] = exp(-i pi k^2 / n), with k^2 reduced mod 2n for accuracy.
  std::vector<Complex> chirp(n);
  for (int k = 0; k < n; ++k) {
    const long long k2 = (static_cast<long long>(k) * k) % (2LL * n);
    const double angle = -std::numbers::pi * static_cast<double>(k2) / n;
    chirp[k] = Complex(std::cos(angle), std::sin(angle));
  }
  cv::Mat kernel = cv::Mat::zeros(1, m, CV_64FC2);
  auto* b = kernel.ptr<Complex>();
  b[0] = std::conj(chirp[0]);
  for (int k = 1; k < n; ++k) b[k] = b[m - k] = std::conj(chirp[k]);
  cv::dft(kernel, kernel);

  cv::Mat result(rows.rows, n, CV_64FC2);
  for_row_chunks(rows.rows, [&](cv::Range chunk) {
    cv::Mat padded = cv::Mat::zeros(chunk.size(), m, CV_64FC2);
    for (int r = chunk.start; r < chunk.end; ++r) {
      const auto* in = rows.ptr<Complex>(r);
      auto* out = padded.ptr<Complex>(r - chunk.start);
      for (int k = 0; k < n; ++k) out[k] = in[k] * chirp[k];
    }
    cv::dft(padded, padded, cv::DFT_ROWS);
    for (int r = 0; r < padded.rows; ++r) {
      auto* row = padded.ptr<Complex>(r);
      for (int k = 0; k < m; ++k) row[k] *= b[k];
    }
    cv::dft(padded, padded, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_SCALE);
    for (int r = chunk.start; r < chunk.end; ++r) {
      const auto* in = padded.ptr<Complex>(r - chunk.start);
      auto* out = result.ptr<Complex>(r);
      for (int k = 0; k < n; ++k) out[k] = in[k] * chirp[k];
    }
  });
  return result;
}

bool direct(int length) { return largest_prime_factor(length) <= kLargestDirectFactor; }

cv::Mat dft_rows(const cv::Mat& rows) {
  if (!direct(rows.cols)) return bluestein_rows(rows);
  cv::Mat out(rows.size(), CV_64FC2);
  for_row_chunks(rows.rows, [&](cv::Range chunk) {
    cv::Mat part = out.rowRange(chunk);
    cv::dft(rows.rowRange(chunk), part, cv::DFT_ROWS);
  });
  return out;
}

}  // namespace

cv::Mat half_spectrum(const cv::Mat& real) {
  const int half = real.cols / 2 + 1;
  cv::Mat across;
  if (direct(real.cols)) {
    across.create(real.size(), CV_64FC2);
    for_row_chunks(real.rows, [&](cv::Range chunk) {
      cv::Mat part = across.rowRange(chunk);
      cv::dft(real.rowRange(chunk), part, cv::DFT_ROWS | cv::DFT_COMPLEX_OUTPUT);
    });
  } else {
    cv::Mat planes[] = {real, cv::Mat::zeros(real.size(), CV_64F)};
    cv::merge(planes, 2, across);
    across = bluestein_rows(across);
  }
  // A real image's spectrum is conjugate-symmetric: the columns past the
  // middle follow from the others, so only those are transformed.
  cv::Mat columns = dft_rows(across.colRange(0, half).t());
  return columns.t();
}

FrequencyFeatures frequency_features(const cv::Mat& gray) {
  const int h = gray.rows, w = gray.cols;
  const cv::Mat spectrum = half_spectrum(gray);
  const int cy = h / 2, cx = w / 2;
  const int radius = std::min(h, w) / 2;
  // One pass over the disc: each pixel joins ring r, the smallest r with
  // d^2 <= r^2 (the centre is ring 0). fftshift puts frequency row
  // (y + h - h/2) mod h at row y.
  const long last = static_cast<long>(radius - 1) * (radius - 1);
  const int top = std::max(0, cy - radius + 1), bottom = std::min(h - 1, cy + radius - 1);
  const int left = std::max(0, cx - radius + 1), right = std::min(w - 1, cx + radius - 1);
  constexpr int kBandRows = 64;
  const int bands = (bottom - top) / kBandRows + 1;
  std::vector<std::vector<double>> band_sums(bands, std::vector<double>(radius, 0.0));
  std::vector<std::vector<long>> band_counts(bands, std::vector<long>(radius, 0));
  parallel_for(static_cast<size_t>(bands), [&](size_t band) {
    std::vector<double>& sums = band_sums[band];
    std::vector<long>& counts = band_counts[band];
    const int first = top + static_cast<int>(band) * kBandRows;
    for (int y = first; y <= std::min(bottom, first + kBandRows - 1); ++y) {
      const long dy2 = static_cast<long>(y - cy) * (y - cy);
      const int ky = (y + h - cy) % h;
      const auto* row = spectrum.ptr<Complex>(ky);
      const auto* mirrored = spectrum.ptr<Complex>((h - ky) % h);
      for (int x = left; x <= right; ++x) {
        const long d2 = dy2 + static_cast<long>(x - cx) * (x - cx);
        if (d2 > last) continue;
        long r = static_cast<long>(std::ceil(std::sqrt(static_cast<double>(d2))));
        while (r > 0 && (r - 1) * (r - 1) >= d2) --r;
        while (r * r < d2) ++r;
        // F(ky, kx) for kx past the middle is the conjugate of F(-ky, -kx).
        const int kx = (x + w - cx) % w;
        const Complex v = kx <= w / 2 ? row[kx] : mirrored[w - kx];
        sums[r] += std::log(std::sqrt(v.real() * v.real() + v.imag() * v.imag()) + 1);
        ++counts[r];
      }
    }
  });
  std::vector<double> sums(radius, 0.0);
  std::vector<long> counts(radius, 0);
  for (int band = 0; band < bands; ++band) {
    for (int r = 0; r < radius; ++r) {
      sums[r] += band_sums[band][r];
      counts[r] += band_counts[band][r];
    }
  }
  std::vector<double> energies(radius);
  for (int r = 0; r < radius; ++r) energies[r] = sums[r] / static_cast<double>(counts[r]);
  double running = 0;
  std::vector<double> cumulative(radius);
  for (int r = 0; r < radius; ++r) cumulative[r] = running += energies[r];
  const double total = cumulative.back();
  const double target = 0.9 * total;
  int energy_90 = 0;
  while (energy_90 < radius && !(cumulative[energy_90] >= target)) ++energy_90;
  const int high_start = static_cast<int>(radius * 0.7);
  const double high = numpy_sum(energies.data() + high_start, energies.size() - high_start) / total;
  return {high > 0.2, high, static_cast<double>(energy_90) / radius};
}

}  // namespace vexto::image
