#include "image/classify/texture_entropy.h"

#include <pybind11/numpy.h>

#include <array>

#include "core/host_gil.h"
#include "image/common/numpy_histogram.h"
#include "image/common/numpy_stats.h"

namespace py = pybind11;

namespace vexto::image {

std::vector<double> entropy_terms(int window_size) {
  const long pixels = static_cast<long>(window_size) * window_size;
  vexto::HostGilAcquire gil;
  py::module_ np = py::module_::import("numpy");
  py::object counts = np.attr("arange")(pixels + 1).attr("astype")("float64");
  py::object share = counts / py::float_(static_cast<double>(pixels) + 1e-07);
  py::array_t<double, py::array::c_style | py::array::forcecast> terms(share *
                                                                       np.attr("log2")(share + py::float_(1e-07)));
  return std::vector<double>(terms.data(), terms.data() + terms.size());
}

Json texture_entropy(const cv::Mat& gray, int window_size, const std::vector<double>& terms) {
  CV_Assert((gray.type() == CV_8U || gray.type() == CV_64F) && window_size > 0);
  // Grey values of any other type come as float64 and are binned as
  // NumPy's histogram with range (0, 256) bins them (values outside, and
  // NaN, are not counted).
  const EqualBins bin_of(8, 0, 256);
  std::vector<double> entropies;
  for (int y = 0; y < gray.rows - window_size; y += window_size) {
    for (int x = 0; x < gray.cols - window_size; x += window_size) {
      std::array<int, 8> bins{};
      for (int r = y; r < y + window_size; ++r) {
        if (gray.type() == CV_8U) {
          const uchar* p = gray.ptr<uchar>(r) + x;
          for (int c = 0; c < window_size; ++c) ++bins[p[c] >> 5];
        } else {
          const double* p = gray.ptr<double>(r) + x;
          for (int c = 0; c < window_size; ++c)
            if (const int b = bin_of(p[c]); b >= 0) ++bins[b];
        }
      }
      std::array<double, 8> t;
      for (int k = 0; k < 8; ++k) t[k] = terms[bins[k]];
      entropies.push_back(-pairwise_sum(t.data(), t.size()));
    }
  }
  if (entropies.empty()) return 0;
  return numpy_mean(entropies);
}

}  // namespace vexto::image
