#include "image/typecheck/camera_measures.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <opencv2/imgproc.hpp>

namespace py = pybind11;

namespace vexto::image {
namespace {

// The corner angles go through NumPy, so the interpreter runs.
class Measures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { interpreter_ = new py::scoped_interpreter(); }
  static void TearDownTestSuite() { delete interpreter_; }
  static py::scoped_interpreter* interpreter_;
};
py::scoped_interpreter* Measures::interpreter_ = nullptr;

TEST_F(Measures, AngleHistogramBins) {
  EXPECT_EQ(json_dumps(non_hv_ratio({0, 0, 0, 45, 45})), "0");  // five angles: skipped
  EXPECT_DOUBLE_EQ(non_hv_ratio({0, 0, 0, 45, 45, 30}).get<double>(), (1 + 1e-07) / (6 + 1e-07));
  EXPECT_NEAR(non_hv_ratio({0, 0, 0, 0, 0, 0}).get<double>(), 1.7e-08, 1e-09);
  EXPECT_EQ(non_hv_ratio({180, 180, 180, 180, 180, 180}).get<double>(), 1.0);
  const struct {
    double angle;
    bool counted;  // in the axis or diagonal bins
  } borders[] = {{-10, true}, {80, true}, {90, true},  {-90, true}, {10, false},
                 {-80, false}, {-55, true}, {35, true}, {55, false}, {-35, false}};
  for (const auto& b : borders) {
    double ratio = non_hv_ratio({b.angle, b.angle, b.angle, b.angle, b.angle, b.angle}).get<double>();
    EXPECT_EQ(ratio < 0.5, b.counted) << b.angle;
  }
}

double deviation_of(const std::vector<cv::Point>& outline) {
  cv::Mat edges = cv::Mat::zeros(400, 400, CV_8U);
  std::vector<cv::Point> scaled;
  for (const cv::Point& p : outline) scaled.push_back(p * 10 + cv::Point(50, 50));
  cv::polylines(edges, std::vector<std::vector<cv::Point>>{scaled}, true, 255, 1);
  return angle_deviation(edges).get<double>();
}

TEST_F(Measures, CornerAngles) {
  EXPECT_NEAR(deviation_of({{0, 0}, {20, 0}, {20, 10}, {0, 10}}), 0, 1e-9);
  EXPECT_NEAR(deviation_of({{0, 0}, {20, 0}, {15, 10}, {5, 10}}), 0, 1e-9);
  EXPECT_NEAR(deviation_of({{0, 0}, {10, 5}, {0, 10}, {3, 5}}), 30.96, 0.5);
  EXPECT_EQ(json_dumps(angle_deviation(cv::Mat::zeros(50, 50, CV_8U))), "0");
}

TEST_F(Measures, WhiteShareNoiseAndKeypoints) {
  cv::Mat white(10, 10, CV_8U, cv::Scalar(220)), grey(10, 10, CV_8U, cv::Scalar(219));
  EXPECT_EQ(white_percentage(white), 1.0);
  EXPECT_EQ(white_percentage(grey), 0.0);

  cv::Mat uniform(64, 64, CV_8U, cv::Scalar(128));
  for (const cv::Rect& q : quadrants(uniform)) EXPECT_EQ(quadrant_keypoints(uniform, q), 0);
  EXPECT_EQ(normalized_noise(uniform), 0.0);
  // The same noise tiled four times (seams aside): half the normalised noise.
  cv::Mat small(1000, 1000, CV_8U), large;
  cv::randu(small, 0, 256);
  cv::repeat(small, 2, 2, large);
  EXPECT_NEAR(normalized_noise(large) * 2, normalized_noise(small), 0.1);
  EXPECT_EQ(quadrants(cv::Mat(1, 5, CV_8U))[0].area(), 0);
  EXPECT_EQ(quadrants(cv::Mat(1, 5, CV_8U))[3], cv::Rect(2, 0, 3, 1));
}

TEST_F(Measures, TextInSquares) {
  // Three shapes: a plain 8 x 8 box, one too thin to test (it still counts),
  // and a 16 x 16 box whose 12 x 12 inner region is one-sixth dark.
  cv::Mat gray(40, 60, CV_8U, cv::Scalar(200));
  std::vector<cv::Point> box8 = {{2, 2}, {9, 2}, {9, 9}, {2, 9}};
  std::vector<cv::Point> thin = {{20, 2}, {26, 2}, {26, 30}, {20, 30}};  // 7 wide: skipped
  std::vector<cv::Point> box16 = {{30, 2}, {45, 2}, {45, 17}, {30, 17}};
  gray(cv::Rect(32, 14, 12, 2)).setTo(0);  // 24 of its 144 inner pixels
  SquareText t = text_in_squares(gray, {box8, thin, box16});
  EXPECT_TRUE(t.has_text);
  EXPECT_DOUBLE_EQ(t.text_ratio.get<double>(), 1.0 / 3);
  gray(cv::Rect(32, 14, 12, 2)).setTo(80);  // 80 is not dark
  SquareText none = text_in_squares(gray, {box16});
  EXPECT_FALSE(none.has_text);
  EXPECT_EQ(json_dumps(none.text_ratio), "0");
}

}  // namespace
}  // namespace vexto::image
