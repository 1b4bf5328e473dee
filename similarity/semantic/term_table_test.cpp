#include "similarity/semantic/term_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vexto::similarity {
namespace {

TEST(TermMap, KeepsFirstValuesThroughGrowthAndClears) {
  std::vector<std::u32string> keys;
  for (int i = 0; i < 5000; ++i) keys.push_back(std::u32string(1 + i % 7, static_cast<char32_t>(U'a' + i % 26)) + std::u32string(1, static_cast<char32_t>(0x4E00 + i)));
  TermMap map;
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(map.insert(keys[i], term_hash(keys[i]), static_cast<int32_t>(i)), std::make_pair(static_cast<int32_t>(i), true));
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(map.insert(keys[i], term_hash(keys[i]), -1), std::make_pair(static_cast<int32_t>(i), false));
    EXPECT_EQ(map.size(), keys.size());
    map.clear();
    EXPECT_EQ(map.size(), 0u);
  }
}

TEST(TermMap, EqualHashesOfDifferentTermsStayApart) {
  TermMap map;
  const std::u32string a = U"ab", b = U"cd", longer = U"abcdefgh", other = U"abcdefgX";
  for (const std::u32string* s : {&a, &b, &longer, &other}) EXPECT_TRUE(map.insert(*s, 42, static_cast<int32_t>(map.size())).second);
  EXPECT_EQ(map.insert(U"cd", 42, -1), std::make_pair(1, false));
  EXPECT_EQ(map.insert(U"abcdefgX", 42, -1), std::make_pair(3, false));
}

TEST(TermTable, BulkInterningAgreesWithLockedInterning) {
  std::vector<std::vector<std::u32string>> texts(300);
  for (size_t t = 0; t < texts.size(); ++t)
    for (int i = 0; i < 200; ++i) texts[t].push_back(std::u32string(1 + (t * 7 + i) % 3, static_cast<char32_t>(0x4E00 + (t * 31 + i * 17) % 900)));
  std::vector<PendingTerms> pending(texts.size());
  std::vector<PendingTerms*> pointers;
  for (size_t t = 0; t < texts.size(); ++t) {
    for (const std::u32string& s : texts[t]) pending[t].add(s, term_hash(s));
    pointers.push_back(&pending[t]);
  }
  TermTable bulk, locked;
  intern_all(pointers, bulk, 8);
  std::map<int32_t, std::u32string> named;
  for (size_t t = 0; t < texts.size(); ++t) {
    for (size_t i = 0; i < texts[t].size(); ++i) {
      const int32_t id = pending[t].ids[i];
      ASSERT_GE(id, 0);
      ASSERT_LT(id, bulk.bound());
      auto [it, added] = named.try_emplace(id, texts[t][i]);
      EXPECT_EQ(it->second, texts[t][i]);  // one id, one string
      EXPECT_EQ(bulk.intern(texts[t][i]), id);
      locked.intern(texts[t][i]);
    }
  }
  std::map<std::u32string, int> distinct;
  for (const auto& text : texts)
    for (const std::u32string& s : text) distinct[s] = 0;
  EXPECT_EQ(named.size(), distinct.size());  // one string, one id
  EXPECT_EQ(locked.bound(), bulk.bound());
}

}  // namespace
}  // namespace vexto::similarity
