#include "image/textlines/table_clusters.h"

#include <gtest/gtest.h>

#include "image/textlines/line_detection.h"

namespace vexto::image {
namespace {

TEST(Dbscan1d, ClustersChainThroughCorePoints) {
  // 100, 115 and 130 form one cluster with eps 15 although 100 and 130 are 30 apart.
  EXPECT_EQ(dbscan_1d({100, 115, 130, 400}, 15, 2), (std::vector<int>{0, 0, 0, -1}));
  EXPECT_EQ(dbscan_1d({0, 15.5}, 15, 2), (std::vector<int>{-1, -1}));
}

TEST(Dbscan1d, ClustersAreNumberedByTheirFirstCorePointInInputOrder) {
  EXPECT_EQ(dbscan_1d({500, 501, 10, 11, 502}, 5, 2), (std::vector<int>{0, 0, 1, 1, 0}));
}

TEST(Dbscan1d, BorderPointGoesToTheClusterExpandedFirst) {
  // 32 is no core point but lies within eps of the cores 22 and 42.
  EXPECT_EQ(dbscan_1d({22, 14, 12, 32, 42, 50, 52}, 10, 4), (std::vector<int>{0, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(dbscan_1d({42, 50, 52, 32, 22, 14, 12}, 10, 4), (std::vector<int>{0, 0, 0, 0, 1, 1, 1}));
}

TEST(GroupByPosition, ComparesWithTheSeedOnly) {
  auto groups = group_by_position({100, 104, 108, 96}, 5);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], (std::vector<size_t>{0, 1, 3}));
  EXPECT_EQ(groups[1], (std::vector<size_t>{2}));
}

}  // namespace
}  // namespace vexto::image
