#include "llm/ttl_cache.h"

#include <gtest/gtest.h>

namespace vexto::llm {
namespace {

struct FakeClock {
  double now = 1000;
  TtlCache<int>::Clock fn() {
    return [this] { return now; };
  }
};

TEST(TtlCache, EntriesLapseAfterTheirLifetimeAndReadsDoNotExtendIt) {
  FakeClock clock;
  TtlCache<int> cache(10, 100, clock.fn());
  cache.set("a", 1);
  clock.now += 60;
  EXPECT_EQ(cache.get("a"), 1);  // read at 60 s
  cache.set("b", 2);
  clock.now += 40;  // "a" was stored 100 s ago
  EXPECT_FALSE(cache.get("a").has_value());
  EXPECT_EQ(cache.get("b"), 2);
  cache.set("b", 3);  // storing again restarts the lifetime
  clock.now += 99;
  EXPECT_EQ(cache.get("b"), 3);
  clock.now += 1;
  EXPECT_EQ(cache.size(), 0u);
}

TEST(TtlCache, AFullCacheDropsLapsedEntriesFirstThenTheLeastRecentlyUsed) {
  FakeClock clock;
  TtlCache<int> cache(3, 100, clock.fn());
  cache.set("old", 0);
  clock.now += 50;
  cache.set("x", 1);
  cache.set("y", 2);
  clock.now += 60;  // "old" lapsed
  cache.set("z", 3);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.get("x"), 1);  // x is now more recently used than y
  cache.set("w", 4);
  EXPECT_FALSE(cache.get("y").has_value());
  EXPECT_EQ(cache.get("x"), 1);
  EXPECT_EQ(cache.get("z"), 3);
  EXPECT_EQ(cache.get("w"), 4);
}

TEST(TtlCache, GetOrStoreMakesTheValueOnce) {
  TtlCache<int> cache(10, 100);
  int made = 0;
  auto make = [&] { return ++made; };
  EXPECT_EQ(cache.get_or_store("k", make), 1);
  EXPECT_EQ(cache.get_or_store("k", make), 1);
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace vexto::llm
