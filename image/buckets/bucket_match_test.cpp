/*
 * Pins the bucketing core and two helpers for region boxes and inventory paths with small literal
 * inputs. The expected values fix the edge rules callers rely on: slice-like bit counts, scores
 * above 1, tie order and path joining.
 */
#include "image/buckets/bucket_match.h"

#include <gtest/gtest.h>

#include "image/buckets/region_extraction.h"
#include "image/buckets/region_hash.h"

namespace vexto::image {
namespace {

TEST(BucketKey, LeadingBitsAsATextSlice) {
  EXPECT_EQ(bucket_key(0xffffffffffffffffULL, 8), 255u);
  EXPECT_EQ(bucket_key(0xffffffffffffffffULL, 10), 1023u);
  EXPECT_EQ(bucket_key(0x0a00000000000000ULL, 8), 10u);
  EXPECT_EQ(bucket_key(0x0123456789abcdefULL, 64), 0x0123456789abcdefULL);
  EXPECT_EQ(bucket_key(0x0123456789abcdefULL, 90), 0x0123456789abcdefULL);
  EXPECT_EQ(bucket_key(0x0123456789abcdefULL, -4), 0x0123456789abcdeULL);  // [:-4] drops the last digit's bits
  EXPECT_FALSE(bucket_key(1, 0).has_value());
  EXPECT_FALSE(bucket_key(1, -64).has_value());
}

TEST(MatchQuality, SpecifiedExamples) {
  MatchQuality q = match_quality({0}, 1, 1);
  EXPECT_DOUBLE_EQ(q.score, 1.0);
  EXPECT_EQ(q.count, 1u);
  q = match_quality({10, 12}, 4, 10);
  // Coverage is 2/10, the average of 11 clamps the distance part to 0, and neither distance is
  // within 5, leaving 0.3 * 0.2.
  EXPECT_NEAR(q.score, 0.06, 1e-12);
  EXPECT_DOUBLE_EQ(q.avg_distance, 11.0);
  // Here 5 still counts as close and 6 does not: 0.3 + 0.4 * 0.45 + 0.3 * 0.5.
  EXPECT_NEAR(match_quality({5, 6}, 2, 2).score, 0.63, 1e-12);
  EXPECT_NEAR(match_quality({2, 4, 6}, 5, 3).score, 0.62, 1e-12);
  EXPECT_NEAR(match_quality({0, 0, 0, 0, 0, 0}, 2, 4).score, 1.15, 1e-12);
  EXPECT_EQ(match_quality({}, 0, 0).score, 0);
}

TEST(Ranking, ScoreThenCountThenFirstSeen) {
  std::vector<size_t> order = rank_by_quality({0.5, 0.8, 0.8, 0.8}, {9, 3, 5, 5});
  // Candidate 0 comes last despite its count of 9, as score outranks count; 2 and 3 tie fully and
  // keep their input order.
  EXPECT_EQ(order, (std::vector<size_t>{2, 3, 1, 0}));
}

TEST(Pairing, OneToOneInOrder) {
  std::vector<std::string> used;
  std::vector<size_t> accepted = pair_one_to_one({0, 1, 2, 3}, {"A", "A", "B", "B"}, {"X", "Y", "X", "Y"}, used);
  // Accepting (A, X) blocks (A, Y) and (B, X), so only (B, Y) is left.
  EXPECT_EQ(accepted, (std::vector<size_t>{0, 3}));
  EXPECT_EQ(used, (std::vector<std::string>{"A", "B"}));
}

TEST(RegionBox, NegativeCornerKeepsTheSize) {
  // The corner moves to 0 but the width stays 20 instead of shrinking to 15; only the far edge
  // clips, as the next case shows.
  EXPECT_EQ(clamp_region_box(-5, 0, 20, 10, 100, 50), cv::Rect(0, 0, 20, 10));
  EXPECT_EQ(clamp_region_box(90, 0, 20, 10, 100, 50), cv::Rect(90, 0, 10, 10));
  EXPECT_FALSE(clamp_region_box(100, 0, 5, 5, 100, 50).has_value());
  EXPECT_FALSE(clamp_region_box(0, 0, 0, 5, 100, 50).has_value());
}

TEST(InventoryPath, JoinsAsAPathObject) {
  EXPECT_EQ(join_inventory_path("./docs//a.pdf.ex/", "img_1.png"), "docs/a.pdf.ex/img_1.png");
  EXPECT_EQ(join_inventory_path("", "x.png"), "x.png");
  EXPECT_EQ(join_inventory_path(".", "x.png"), "x.png");
  // Exactly two leading slashes survive, while three collapse to one.
  EXPECT_EQ(join_inventory_path("//srv/a", "x.png"), "//srv/a/x.png");
  EXPECT_EQ(join_inventory_path("///srv", "x.png"), "/srv/x.png");
  EXPECT_EQ(join_inventory_path("a/../b", "x.png"), "a/../b/x.png");
  EXPECT_EQ(join_inventory_path("a", "/abs/x.png"), "/abs/x.png");
}

}  // namespace
}  // namespace vexto::image
