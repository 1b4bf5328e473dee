#include "image/density/density_detector.h"

#include <gtest/gtest.h>

namespace vexto::image {
namespace {

PointSet box_outline(int x, int y, int w, int h) { return {{x, y}, {x + w - 1, y}, {x + w - 1, y + h - 1}, {x, y + h - 1}}; }

TEST(ExpandContourBoundingBox, GrowsAtLeastTwoPixelsAndClampsToTheImage) {
  // A 5 x 5 box at (50, 50), ratio 0.2: the share 1 is raised to 2.
  EXPECT_EQ(expand_contour_bounding_box(box_outline(50, 50, 5, 5), 0.2, 200, 200),
            (PointSet{{48, 48}, {57, 48}, {57, 57}, {48, 57}}));
  // At the top-left corner the growth goes right and down instead.
  EXPECT_EQ(expand_contour_bounding_box(box_outline(0, 0, 100, 50), 0.1, 400, 300),
            (PointSet{{0, 0}, {120, 0}, {120, 60}, {0, 60}}));
  // At the right border the corners reach the image width.
  EXPECT_EQ(expand_contour_bounding_box(box_outline(350, 100, 50, 20), 0.2, 400, 300)[1], cv::Point(400, 96));
}

TEST(ContourCenter, ContourWithoutAreaUsesItsBox) {
  EXPECT_EQ(contour_center({{10, 20}, {14, 20}}), cv::Point(12, 20));
  EXPECT_EQ(contour_center(box_outline(0, 0, 11, 11)), cv::Point(5, 5));
}

TEST(DensityWeightFilter, KeepsCrowdedContoursAtTheFortiethPercentile) {
  // 11 isolated contours (score 0) and ten close pairs (score 1): p = 12,
  // threshold 1, the 20 paired contours remain.
  std::vector<PointSet> contours;
  for (int i = 0; i < 11; ++i) contours.push_back(box_outline(i * 100, 0, 3, 3));
  for (int i = 0; i < 10; ++i) {
    contours.push_back(box_outline(i * 100, 500, 3, 3));
    contours.push_back(box_outline(i * 100 + 5, 500, 3, 3));
  }
  EXPECT_EQ(density_weight_filter(contours, 20).size(), 20u);
  // All far apart: every score 0, all stay.
  contours.resize(11);
  EXPECT_EQ(density_weight_filter(contours, 20).size(), 11u);
  // A centre exactly search_radius away is not counted.
  EXPECT_EQ(density_weight_filter({box_outline(0, 0, 3, 3), box_outline(100, 0, 3, 3)}, 100).size(), 2u);
}

}  // namespace
}  // namespace vexto::image
