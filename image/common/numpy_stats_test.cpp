// The integer and 8-bit std and the range-from-values histogram against
// NumPy itself, run in an embedded interpreter: both reach routines written
// for float64 values.
#include "image/common/numpy_stats.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <random>

#include "image/common/numpy_histogram.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

// One interpreter serves the whole suite, because NumPy does not support being loaded again after
// an interpreter restart in the same process. It must exist before a test touches a Python object.
class NumpyStats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { interpreter_ = new py::scoped_interpreter(); }
  static void TearDownTestSuite() { delete interpreter_; }
  static py::scoped_interpreter* interpreter_;
};
py::scoped_interpreter* NumpyStats::interpreter_ = nullptr;

TEST_F(NumpyStats, IntegerStdMatchesNumpy) {
  py::object std = py::module_::import("numpy").attr("std");
  std::mt19937 rng(5);
  // The sizes reach the different paths of the summation: fewer than 8 values, eight partial sums
  // with a remainder (9), a pairwise split above 128 (130), and more than one buffer of 8192
  // (9000).
  for (int n : {1, 7, 9, 130, 9000}) {
    std::vector<int> v(n);
    for (int& x : v) x = static_cast<int>(rng() % 2001) - 1000;
    // Compared for exact equality, not within a tolerance, since the routines promise NumPy's last
    // bit.
    EXPECT_EQ(numpy_std(v), std(py::cast(v)).cast<double>()) << n;
  }
}

TEST_F(NumpyStats, EightBitStdMatchesNumpy) {
  py::object std = py::module_::import("numpy").attr("std");
  std::mt19937 rng(7);
  for (auto [h, w] : {std::pair{1, 5}, {13, 17}, {120, 90}}) {
    // Three spare columns leave a gap between the rows of the view taken below, so a routine that
    // ignored the row step would read pixels outside it.
    cv::Mat image(h, w + 3, CV_8U);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w + 3; ++x) image.at<uchar>(y, x) = static_cast<uchar>(rng() % 256);
    cv::Mat view = image(cv::Rect(1, 0, w, h));  // rows with a step of their own
    // The clone packs the rows together, as the h x w array built from its bare pointer needs.
    cv::Mat copy = view.clone();
    py::array_t<uint8_t> arr({h, w}, copy.ptr<uint8_t>());
    EXPECT_EQ(numpy_std_uint8(view), std(arr).cast<double>()) << h << "x" << w;
  }
}

TEST_F(NumpyStats, TenBinHistogramMatchesNumpy) {
  py::object histogram = py::module_::import("numpy").attr("histogram");
  std::mt19937 rng(9);
  // No values, and values whose range has no width, take the special paths: {3.5} is binned over 3
  // to 4.
  std::vector<std::vector<double>> inputs = {{}, {3.5}, {2.0, 2.0}, {1.5, 30.25, 7.0}};
  std::vector<double> v(400);
  for (double& x : v) x = std::lognormal_distribution<double>(1.5, 0.6)(rng);
  inputs.push_back(v);
  for (const auto& values : inputs) {
    py::array_t<double> arr(static_cast<py::ssize_t>(values.size()), values.data());
    auto expected = histogram(arr, 10)[py::int_(0)].cast<std::vector<long>>();
    EXPECT_EQ(numpy_histogram(values, 10), expected) << values.size();
  }
}

}  // namespace
}  // namespace vexto::image
