#include "image/common/dbscan.h"

#include <gtest/gtest.h>

namespace vexto::image {
namespace {

TEST(DbscanPoints, NeighboursAtExactlyEpsAndChains) {
  // (0,0)-(3,4) is 5 apart: neighbours at eps 5; (0,0)-(6,8) is 10 apart,
  // linked through (3,4).
  EXPECT_EQ(dbscan_points({{0, 0}, {3, 4}, {6, 8}, {100, 100}}, 5, 1), (std::vector<int>{0, 0, 0, 1}));
  EXPECT_EQ(dbscan_points({{0, 0}, {3, 4}}, 4.999, 2), (std::vector<int>{-1, -1}));
}

TEST(DbscanPoints, BorderPointJoinsTheLowestCluster) {
  // (10,0) is a border point of both clusters, with three neighbours.
  std::vector<cv::Point> pts = {{20, 0}, {25, 0}, {23, 0}, {0, 0}, {-5, 0}, {-3, 0}, {10, 0}};
  EXPECT_EQ(dbscan_points(pts, 10, 4), (std::vector<int>{0, 0, 0, 1, 1, 1, 0}));
}

TEST(DbscanPoints, EmptyInput) { EXPECT_TRUE(dbscan_points({}, 5, 1).empty()); }

}  // namespace
}  // namespace vexto::image
