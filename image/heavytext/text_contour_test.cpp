#include "image/heavytext/text_contour.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexto::image {
namespace {

using Contour = std::vector<cv::Point>;

bool is_valid_text_contour(const Contour& c, double width, double height) {
  return vexto::image::is_valid_text_contour(ContourInput(c), width, height);
}

// A notched box: the notch keeps it far from convex; its depth sets the fill.
// Its bounding box is (w + 1) x (h + 1) pixels.
Contour notched(int w, int h, int notch_depth) {
  return {{0, 0}, {w, 0}, {w, h}, {w / 2, notch_depth}, {0, h}};
}

TEST(TextContour, SolidShapesAreTooConvex) {
  EXPECT_FALSE(is_valid_text_contour(Contour{{0, 0}, {20, 0}, {20, 20}, {0, 20}}, 1000, 1000));
}

TEST(TextContour, NotchedBoxPassesWithinTheBounds) {
  EXPECT_TRUE(is_valid_text_contour(notched(20, 20, 2), 1000, 1000));
  // The same contour may cover at most 5 % of the image.
  EXPECT_FALSE(is_valid_text_contour(notched(20, 20, 2), 40, 40));
}

TEST(TextContour, BoxSidesAndAspect) {
  EXPECT_FALSE(is_valid_text_contour(notched(40, 4, 1), 1000, 1000));  // height below 6
  EXPECT_TRUE(is_valid_text_contour(notched(35, 5, 1), 1000, 1000));   // aspect exactly 6
  EXPECT_FALSE(is_valid_text_contour(notched(36, 5, 1), 1000, 1000));  // aspect above 6
}

TEST(TextContour, TooSmallAnArea) {
  EXPECT_FALSE(is_valid_text_contour(notched(6, 6, 1), 1000, 1000));
}

}  // namespace
}  // namespace vexto::image
