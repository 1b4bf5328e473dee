#include "image/fasttext/local_binary_pattern.h"

#include <gtest/gtest.h>

namespace vexto::image {
namespace {

TEST(UniformLbp8, FlatImageIsAllNeighboursAboveOrEqual) {
  cv::Mat flat(5, 6, CV_8U, cv::Scalar(7));
  cv::Mat codes = uniform_lbp8(flat);
  // Inside, every neighbour equals the centre: 8 ones. At the border the
  // outside samples are 0, below the centre.
  EXPECT_EQ(codes.at<uint8_t>(2, 2), 8);
  EXPECT_LT(codes.at<uint8_t>(0, 0), 8);
}

TEST(UniformLbp8, NonUniformPatternIsNine) {
  // Only the left and right neighbours are above the centre: three
  // changes along the circle's chain.
  cv::Mat image = (cv::Mat_<uint8_t>(3, 3) << 0, 0, 0, 9, 5, 9, 0, 0, 0);
  EXPECT_EQ(uniform_lbp8(image).at<uint8_t>(1, 1), 9);
}

TEST(UniformLbp8, OneNeighbourAboveIsCodeOne) {
  // Only the right neighbour is at or above the centre; the diagonal
  // samples next to it mix in the dark row above or below.
  cv::Mat image = (cv::Mat_<uint8_t>(3, 3) << 0, 0, 0, 0, 5, 9, 0, 0, 0);
  EXPECT_EQ(uniform_lbp8(image).at<uint8_t>(1, 1), 1);
}

}  // namespace
}  // namespace vexto::image
