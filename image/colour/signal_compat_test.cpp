// find_peaks, the histogram and the spectrum lines against SciPy and NumPy
// themselves, run in an embedded interpreter.
#include "image/colour/signal_compat.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <random>

#include "image/colour/document_checks.h"
#include "image/common/numpy_histogram.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

// Holds one Python interpreter for the whole suite, since only one may be alive at a time and
// NumPy doesn't reliably survive being loaded again after a restart. Tests that use Python objects
// must belong to this fixture; those objects are locals, so they are gone before the teardown.
class SignalCompat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { interpreter_ = new py::scoped_interpreter(); }
  static void TearDownTestSuite() { delete interpreter_; }
  static py::scoped_interpreter* interpreter_;
};
py::scoped_interpreter* SignalCompat::interpreter_ = nullptr;

// Profiles with plateaus of every length, ties at the ends and repeats.
std::vector<std::vector<double>> profiles() {
  // Among the fixed cases, {5, 1, 5, 1, 5} has equal maxima at both ends but only index 2 counts,
  // and {0, 2, 2, 2, 2, 3} has a flat run that goes on rising and so is no peak.
  std::vector<std::vector<double>> out = {{},
                                          {1},
                                          {1, 2},
                                          {1, 2, 1},
                                          {2, 2, 2},
                                          {0, 1, 1, 0},
                                          {0, 1, 1, 1, 0},
                                          {0, 3, 3, 2, 3, 3, 0},
                                          {5, 1, 5, 1, 5},
                                          {0, 2, 2, 2, 2, 3},
                                          {1, 0, 1, 0, 1, 0, 1, 0}};
  // A fixed seed keeps the random profiles the same in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int n : {10, 17, 64, 301}) {
    std::vector<double> v(n);
    for (double& x : v) x = static_cast<double>(rng() % 6);  // many equal neighbours
    out.push_back(v);
    for (double& x : v) x = std::uniform_real_distribution<double>(0, 1)(rng);
    out.push_back(v);
  }
  return out;
}

TEST_F(SignalCompat, FindPeaksMatchesScipy) {
  py::object scipy_find_peaks = py::module_::import("scipy.signal").attr("find_peaks");
  for (const auto& x : profiles()) {
    // 2.0 and 3.0 fall exactly on values of the whole-number profiles and check that the height
    // bound is inclusive; 0.5 splits the uniform ones.
    for (double height : {0.0, 0.5, 2.0, 3.0}) {
      py::array_t<double> arr(static_cast<py::ssize_t>(x.size()), x.data());
      // SciPy returns the indices and a dictionary of properties; only the indices are compared.
      std::vector<size_t> expected =
          scipy_find_peaks(arr, py::arg("height") = height)[py::int_(0)].cast<std::vector<size_t>>();
      EXPECT_EQ(find_peaks(x, height), expected) << "n=" << x.size() << " height=" << height;
    }
  }
}

TEST_F(SignalCompat, HistogramMatchesNumpy) {
  py::object histogram = py::module_::import("numpy").attr("histogram");
  std::mt19937 rng(3);
  // The first two inputs have equal minimum and maximum, where NumPy widens the range by 0.5 on
  // each side: 4.0 is binned over 3.5 to 4.5.
  std::vector<std::vector<double>> inputs = {{4.0}, {2.5, 2.5, 2.5}, {0.1, 0.2, 0.30000000000000004, 7.7}};
  for (int n : {5, 100, 5000}) {
    std::vector<double> v(n);
    for (double& x : v) x = std::exponential_distribution<double>(0.05)(rng);
    inputs.push_back(v);
    for (double& x : v) x = std::floor(x);  // values on the bin edges
    inputs.push_back(v);
  }
  for (const auto& v : inputs) {
    py::array_t<double> arr(static_cast<py::ssize_t>(v.size()), v.data());
    auto expected = histogram(arr, 50)[py::int_(0)].cast<std::vector<long>>();
    EXPECT_EQ(numpy_histogram(v, 50), expected) << v.size();
  }
}

TEST_F(SignalCompat, SpectrumLinesMatchFft2) {
  py::module_ np = py::module_::import("numpy");
  std::mt19937 rng(11);
  // The sizes mix even and odd lengths, whose shifted centres differ. A side of 1 makes its own
  // profile empty, as 1 / 4 is 0, while the other direction still has 20 entries.
  for (auto [h, w] : {std::pair{12, 20}, {19, 19}, {31, 24}, {1, 40}, {40, 1}, {23, 29}}) {
    cv::Mat gray(h, w, CV_8U);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) gray.at<uchar>(y, x) = static_cast<uchar>((x % 4 < 2 ? 200 : 20) + rng() % 30);
    py::array_t<uint8_t> arr({h, w}, gray.ptr<uint8_t>());
    py::object magnitude = np.attr("abs")(np.attr("fft").attr("fftshift")(np.attr("fft").attr("fft2")(arr)));
    auto expected = magnitude.cast<py::array_t<double>>();
    auto m = expected.unchecked<2>();
    // Summing down the columns keeps the horizontal frequencies, so the first profile matches row
    // h / 2 of the shifted spectrum and the second matches column w / 2.
    std::vector<double> row = spectrum_profile(gray, true), column = spectrum_profile(gray, false);
    ASSERT_EQ(row.size(), static_cast<size_t>(2 * (w / 4)));
    ASSERT_EQ(column.size(), static_cast<size_t>(2 * (h / 4)));
    // The profile starts w / 4 before the centre: for w = 20 it covers columns 5 to 14. The
    // tolerance grows with the magnitude because rounding error in the transforms does too.
    for (int j = 0; j < static_cast<int>(row.size()); ++j)
      EXPECT_NEAR(row[j], m(h / 2, w / 2 - w / 4 + j), 1e-9 * (1 + row[j])) << h << "x" << w << " col " << j;
    for (int i = 0; i < static_cast<int>(column.size()); ++i)
      EXPECT_NEAR(column[i], m(h / 2 - h / 4 + i, w / 2), 1e-9 * (1 + column[i])) << h << "x" << w << " row " << i;
  }
}

TEST(GridPeaks, Gaps) {
  // Forty entries put the cleared middle at 18 to 22, away from the marks at 2 to 14. Marks need a
  // zero between them to count as separate peaks.
  auto profile_with_peaks = [](const std::vector<size_t>& at) {
    std::vector<double> p(40, 0.0);
    for (size_t i : at) p[i] = 1.0;
    return p;
  };
  EXPECT_TRUE(has_grid_peaks(profile_with_peaks({2, 4, 6, 8})));           // gaps 2, 2, 2
  EXPECT_TRUE(has_grid_peaks(profile_with_peaks({2, 4, 7, 11})));          // 2, 3, 4
  // Mean 4, deviation about 1.63, ratio about 0.41, under the 0.5 limit.
  EXPECT_TRUE(has_grid_peaks(profile_with_peaks({2, 4, 8, 14})));          // 2, 4, 6
  // Mean about 3.33, deviation about 1.89, ratio about 0.57, over the limit.
  EXPECT_FALSE(has_grid_peaks(profile_with_peaks({2, 4, 6, 12})));         // 2, 2, 6
  EXPECT_FALSE(has_grid_peaks(profile_with_peaks({2, 5, 8})));             // three peaks
  // Clearing leaves only zeros, so the test ends at the check for a positive maximum.
  EXPECT_FALSE(has_grid_peaks(profile_with_peaks({18, 19, 20, 21, 22})));  // only the cleared middle
  EXPECT_FALSE(has_grid_peaks(std::vector<double>(9, 1.0)));               // too short
  // Ten values: indices 3 to 7 are cleared, the rest cannot hold four peaks.
  EXPECT_FALSE(has_grid_peaks({0, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
}

}  // namespace
}  // namespace vexto::image
