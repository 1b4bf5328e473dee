#include "llm/ttl_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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
  TtlCache<int> cache(10, 100, SIZE_MAX, clock.fn());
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
  TtlCache<int> cache(3, 100, SIZE_MAX, clock.fn());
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
  TtlCache<int> cache(10, 100, SIZE_MAX);
  int made = 0;
  auto make = [&] { return ++made; };
  EXPECT_EQ(cache.get_or_store("k", make), 1);
  EXPECT_EQ(cache.get_or_store("k", make), 1);
  EXPECT_EQ(made, 1);
}

TEST(TtlCache, BytesBoundedLeastRecentlyUsedFirst) {
  const std::string big(1000, 'k');
  auto key = [&](int i) { return big + std::to_string(i); };
  // Room for about three such entries, far fewer than the count allows.
  TtlCache<int> cache(100, 100, 3 * 3 * (sizeof(std::string) + 1010) + 3 * 200);
  for (int i = 0; i < 3; ++i) cache.set(key(i), i);
  EXPECT_EQ(cache.get(key(0)), 0);  // 1 is now the least recently used
  for (int i = 3; i < 20; ++i) cache.set(key(i), i);
  EXPECT_LE(cache.size(), 3u);
  EXPECT_GE(cache.size(), 1u);
  EXPECT_EQ(cache.get(key(19)), 19);
  EXPECT_FALSE(cache.get(key(1)).has_value());
  cache.set(std::string(100000, 'x'), 1);  // larger than the bound: not kept
  EXPECT_FALSE(cache.get(std::string(100000, 'x')).has_value());
  EXPECT_EQ(cache.get(key(19)), 19);
}

}  // namespace
}  // namespace vexto::llm
