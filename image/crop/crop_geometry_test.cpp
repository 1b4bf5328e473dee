/*
 * Checks the crop judgement with hand-made corner sets, so that no image or matcher is needed.
 * Most cases use an axis-parallel rectangle and vary one thing, such as the inlier count or the
 * position against a border; others feed crossed, collapsed or extremely distant corners. The
 * expected numbers follow from the score weights and limits in the judging code and must change
 * with them.
 */
#include "image/crop/crop_geometry.h"

#include <gtest/gtest.h>

#include <climits>

namespace vexto::image {
namespace {

// Corners go top left, bottom left, bottom right, top right, the order judge_crop relies on to
// pair edges with heights and widths.
std::array<cv::Point, 4> rect(int x, int y, int w, int h) {
  return {cv::Point(x, y), cv::Point(x, y + h), cv::Point(x + w, y + h), cv::Point(x + w, y)};
}

TEST(CropGeometry, PerfectWideCropScoresFull) {
  CropGeometry g = judge_crop(rect(10, 20, 80, 40), 100, 200, 40, 80, 60, 60);
  EXPECT_NEAR(g.edge_consistency, 0.0, 1e-6);
  EXPECT_NEAR(g.aspect_ratio, 2.0, 1e-6);
  EXPECT_TRUE(g.is_convex);
  EXPECT_TRUE(g.is_fully_inside);
  EXPECT_DOUBLE_EQ(g.projected_area, 3200.0);
  EXPECT_DOUBLE_EQ(g.area_ratio, 3200.0 / 20000.0);
  EXPECT_NEAR(g.confidence, 1.0, 1e-6);
  EXPECT_TRUE(g.is_contained);
}

// 15 of 30 misses one half only through the small term in the divisor, and 15 of 29 passes. The
// last case has a perfect ratio but 14 inliers, one below the minimum.
TEST(CropGeometry, InlierRatioJustBelowHalfFails) {
  CropGeometry g = judge_crop(rect(0, 0, 50, 50), 100, 100, 50, 50, 15, 30);
  EXPECT_LT(g.inlier_ratio, 0.5);
  EXPECT_FALSE(g.is_contained);
  EXPECT_TRUE(judge_crop(rect(0, 0, 50, 50), 100, 100, 50, 50, 15, 29).is_contained);
  EXPECT_FALSE(judge_crop(rect(0, 0, 50, 50), 100, 100, 50, 50, 14, 14).is_contained);
}

TEST(CropGeometry, InlierScoreSaturatesAtFifty) {
  // inlier ratio 1, full geometry and boundary: 0.3 + 0.3 * score + 0.4
  EXPECT_NEAR(judge_crop(rect(0, 0, 50, 50), 100, 100, 50, 50, 50, 50).confidence, 1.0, 1e-6);
  // 25 inliers earn half of the 0.3 share, which leaves 0.85.
  EXPECT_NEAR(judge_crop(rect(0, 0, 50, 50), 100, 100, 50, 50, 25, 25).confidence, 0.85, 1e-6);
}

TEST(CropGeometry, BowTieIsNotConvex) {
  std::array<cv::Point, 4> bow = {cv::Point(0, 0), cv::Point(50, 50), cv::Point(0, 50), cv::Point(50, 0)};
  CropGeometry g = judge_crop(bow, 100, 100, 50, 50, 40, 40);
  EXPECT_FALSE(g.is_convex);
  EXPECT_FALSE(g.is_contained);
  EXPECT_DOUBLE_EQ(g.projected_area, 0.0);  // the two lobes cancel
}

TEST(CropGeometry, CollapsedSideLosesAspectCredit) {
  std::array<cv::Point, 4> q = {cv::Point(0, 0), cv::Point(0, 0), cv::Point(50, 50), cv::Point(50, 0)};
  CropGeometry g = judge_crop(q, 100, 100, 50, 50, 40, 40);
  // The first two corners coincide, so the longest edge, about 70.7, is divided by 0.000001 alone.
  EXPECT_GT(g.aspect_ratio, 1e6);
  EXPECT_FALSE(g.is_contained);
}

TEST(CropGeometry, CornerOnTheRightEdgeIsInside) {
  CropGeometry g = judge_crop(rect(50, 0, 50, 50), 100, 100, 50, 50, 40, 40);
  EXPECT_TRUE(g.is_fully_inside);
  EXPECT_DOUBLE_EQ(g.outside_ratio, 0.0);
  // One pixel further right puts the right side at 101 in an image 100 wide.
  EXPECT_FALSE(judge_crop(rect(51, 0, 50, 50), 100, 100, 50, 50, 40, 40).is_fully_inside);
}

TEST(CropGeometry, OutsideStripsAddUp) {
  CropGeometry left = judge_crop(rect(-10, 10, 50, 40), 100, 100, 40, 50, 40, 40);
  EXPECT_DOUBLE_EQ(left.outside_ratio, 10.0 * 40 / (2000 + 1e-06));
  // The left strip is 10 x 40 and the top strip 5 x 50, together 650 against an area of 2000, or
  // 0.325.
  CropGeometry corner = judge_crop(rect(-10, -5, 50, 40), 100, 100, 40, 50, 40, 40);
  EXPECT_DOUBLE_EQ(corner.outside_ratio, (10.0 * 40 + 5.0 * 50) / (2000 + 1e-06));
  CropGeometry far = judge_crop(rect(-200, -200, 50, 50), 100, 100, 50, 50, 40, 40);
  EXPECT_GT(far.outside_ratio, 1.0);
  // A boundary score of 0, never negative: 0.3 + 0.3 * 0.8 + 0.2
  EXPECT_NEAR(far.confidence, 0.74, 1e-6);
}

// The box is over four billion pixels wide, more than an int can hold, so this fails if the
// differences are ever formed in integers.
TEST(CropGeometry, FarCornersDoNotOverflow) {
  std::array<cv::Point, 4> far = {cv::Point(INT_MIN, INT_MIN), cv::Point(INT_MIN, 2000000000),
                                  cv::Point(2000000000, 2000000000), cv::Point(2000000000, INT_MIN)};
  CropGeometry g = judge_crop(far, 100, 100, 50, 50, 40, 40);
  EXPECT_FALSE(g.is_fully_inside);
  EXPECT_GT(g.outside_ratio, 0.0);
  EXPECT_GE(g.confidence, 0.0);
  EXPECT_LE(g.confidence, 1.0);
}

}  // namespace
}  // namespace vexto::image

namespace vexto::image {
namespace {

// A homography that squeezes the small image into a few pixels is no crop,
// however good the match statistics; a real, much reduced crop still is.
TEST(CropGeometry, CollapsedProjectionIsNotContained) {
  struct Case {
    std::array<cv::Point, 4> corners;
    long long h_small, w_small;
    bool contained;
    const char* reason_start;
  };
  const Case cases[] = {
      {rect(100, 100, 8, 6), 300, 400, false, "scale"},         // 0.02 of a 400 x 300 image
      {rect(100, 100, 3, 3), 40, 40, false, "shortest side"},   // 3 px sides
      {rect(100, 100, 40, 30), 300, 400, true, ""},             // 0.1 of the small image: a real crop
  };
  for (const Case& c : cases) {
    CropGeometry g = judge_crop(c.corners, 1000, 1000, c.h_small, c.w_small, 60, 60);
    EXPECT_EQ(g.is_contained, c.contained);
    // Tests for a prefix. An empty prefix matches any text, so the real crop relies on the verdict
    // above, which is true only without a reason.
    EXPECT_EQ(g.degenerate.rfind(c.reason_start, 0), 0u) << g.degenerate;
    // The confidence stays high in all three cases, which shows that the degenerate check alone
    // refuses the first two.
    EXPECT_GT(g.confidence, 0.9);
  }
}

}  // namespace
}  // namespace vexto::image
