#include "image/classify/texture_entropy.h"

#include <pybind11/numpy.h>

#include <array>
#include <map>

#include "core/host_gil.h"
#include "core/host_signals.h"
#include "image/common/host_image.h"
#include "image/common/host_numbers.h"
#include "image/common/numpy_histogram.h"
#include "image/common/numpy_stats.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

using BinCounts = std::array<long, 8>;

// The bins of every window, in row-major window order.
template <class Bin>
std::vector<BinCounts> window_counts(const cv::Mat& gray, int window_size, Bin bin_of) {
  std::vector<BinCounts> counts;
  for (int y = 0; y < gray.rows - window_size; y += window_size) {
    poll_host_signals();
    for (int x = 0; x < gray.cols - window_size; x += window_size) {
      BinCounts bins{};
      for (int r = y; r < y + window_size; ++r) {
        for (int c = x; c < x + window_size; ++c)
          if (const int b = bin_of(gray, r, c); b >= 0) ++bins[b];
      }
      counts.push_back(bins);
    }
  }
  return counts;
}

std::vector<BinCounts> uint8_counts(const cv::Mat& gray, int window_size) {
  return window_counts(gray, window_size, [](const cv::Mat& g, int r, int c) { return g.ptr<uchar>(r)[c] >> 5; });
}

// Grey values of any other numeric type, read as float64 (exact for every
// value the range can hold).
std::vector<BinCounts> float64_counts(const cv::Mat& gray, int window_size) {
  const EqualBins bin_of(8, 0, 256);
  return window_counts(gray, window_size, [&](const cv::Mat& g, int r, int c) { return bin_of(g.ptr<double>(r)[c]); });
}

// The terms for windows whose bins hold `total` values.
std::vector<double> share_terms(long total) {
  vexto::HostGilAcquire gil;
  py::module_ np = py::module_::import("numpy");
  py::object counts = np.attr("arange")(total + 1).attr("astype")("float64");
  py::object share = counts / py::float_(static_cast<double>(total) + 1e-07);
  py::array_t<double, py::array::c_style | py::array::forcecast> terms(share *
                                                                       np.attr("log2")(share + py::float_(1e-07)));
  return std::vector<double>(terms.data(), terms.data() + terms.size());
}

double window_entropy(const BinCounts& bins, const std::vector<double>& terms) {
  std::array<double, 8> t;
  for (int k = 0; k < 8; ++k) t[k] = terms[bins[k]];
  return -pairwise_sum(t.data(), t.size());
}

long total_of(const BinCounts& bins) {
  long total = 0;
  for (long b : bins) total += b;
  return total;
}

// The mean entropy of windows whose bins may hold fewer values than the
// window has (values outside the range): one table of terms per total.
Json mean_entropy(const std::vector<BinCounts>& counts) {
  if (counts.empty()) return 0;
  std::map<long, std::vector<double>> tables;
  std::vector<double> entropies;
  entropies.reserve(counts.size());
  for (const BinCounts& bins : counts) {
    const long total = total_of(bins);
    auto table = tables.find(total);
    if (table == tables.end()) table = tables.emplace(total, share_terms(total)).first;
    entropies.push_back(window_entropy(bins, table->second));
  }
  return numpy_mean(entropies);
}

// Element types whose values the native binning reads exactly.
bool binned_natively(const ArrayElement& e) {
  return e.kind == 'u' || e.kind == 'i' || (e.kind == 'f' && (e.size == 2 || e.size == 4 || e.size == 8));
}

}  // namespace

std::vector<double> entropy_terms(int window_size) {
  return share_terms(static_cast<long>(window_size) * window_size);
}

Json texture_entropy(const cv::Mat& gray, int window_size, const std::vector<double>& terms) {
  CV_Assert(gray.type() == CV_8U && window_size > 0);
  const std::vector<BinCounts> counts = uint8_counts(gray, window_size);
  if (counts.empty()) return 0;
  std::vector<double> entropies;
  entropies.reserve(counts.size());
  for (const BinCounts& bins : counts) entropies.push_back(window_entropy(bins, terms));
  return numpy_mean(entropies);
}

Json host_texture_entropy(const py::object& image, const py::object& window_size) {
  // An array as its plain view: its own shape and values, never what its
  // class reports.
  const py::object gray_img = plain_if_array(image);
  const py::tuple hw = host::unpack(gray_img.attr("shape"), 2);
  const py::object h = hw[0], w = hw[1];
  py::object range = py::module_::import("builtins").attr("range");
  // The host's ranges refuse a zero or non-integral step; an empty one
  // leaves no window.
  if (py::len(range(0, h - window_size, window_size)) == 0) return 0;
  if (py::len(range(0, w - window_size, window_size)) == 0) return 0;
  // Both ranges hold a value, so the step is positive and below both sides.
  const py::object step = py::reinterpret_steal<py::object>(PyNumber_Index(window_size.ptr()));
  if (!step) throw py::error_already_set();
  const int size = step.cast<int>();
  py::module_ np = py::module_::import("numpy");
  if (py::isinstance<py::array>(gray_img)) {
    py::array values = py::reinterpret_borrow<py::array>(gray_img);
    const ArrayElement element = element_of(values);
    if (element == kUint8Element) {
      const cv::Mat gray = host_image_view(values, {"calculate_texture_entropy", "gray_img"});
      std::vector<BinCounts> counts;
      {
        vexto::HostGilRelease nogil;
        counts = uint8_counts(gray, size);
      }
      return mean_entropy(counts);
    }
    if (binned_natively(element)) {
      const py::array grey_levels = converted(values, py::dtype::of<double>(), true);  // outlives its view
      const cv::Mat gray = host_image_view(grey_levels, {"calculate_texture_entropy", "gray_img"});
      std::vector<BinCounts> counts;
      {
        vexto::HostGilRelease nogil;
        counts = float64_counts(gray, size);
      }
      return mean_entropy(counts);
    }
  }
  // Any other value: each window cut and binned by the host, in the host's
  // order, so its warnings (bool, complex) and errors come as they do.
  const long rows = py::cast<long>(h), cols = py::cast<long>(w);
  py::object histogram = np.attr("histogram");
  const py::tuple bin_range = py::make_tuple(0, 256);
  std::vector<BinCounts> counts;
  for (long y = 0; y < rows - size; y += size) {
    for (long x = 0; x < cols - size; x += size) {
      py::object window = gray_img[py::make_tuple(py::slice(y, y + size, 1), py::slice(x, x + size, 1))];
      py::object hist = histogram(window, py::arg("bins") = 8, py::arg("range") = bin_range)[py::int_(0)];
      py::array_t<long, py::array::c_style | py::array::forcecast> h8(hist);
      // The host's histogram may be a subclass's answer: read only what it holds.
      if (h8.size() != 8) throw py::value_error("histogram gave " + std::to_string(h8.size()) + " bins, not 8");
      BinCounts bins{};
      for (int k = 0; k < 8; ++k) bins[k] = h8.data()[k];
      counts.push_back(bins);
    }
  }
  return mean_entropy(counts);
}

}  // namespace vexto::image
