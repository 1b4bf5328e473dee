#include "approx/text_memo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace vexto::approx {
namespace {

// A stored value owns its key's text.
struct Numbered : MemoValue {
  Numbered(std::u32string_view k, int n) : text(k), number(n) {}
  std::u32string text;
  int number;
  std::u32string_view key() const { return text; }
};

using Memo = TextMemo<Numbered>;
constexpr size_t kUnbounded = SIZE_MAX;

// Stores `number`, of `bytes`, under a copy of `key`; returns the values
// that made room.
std::vector<std::shared_ptr<Numbered>> PutAll(Memo& memo, std::u32string_view key, int number, uint64_t hash,
                                              size_t bytes) {
  auto value = std::make_shared<Numbered>(key, number);
  return memo.insert(HashedText(value->text, hash ? hash : text_hash(key)), value, bytes);
}

// The same for one byte; returns the first value that made room.
std::shared_ptr<Numbered> Put(Memo& memo, std::u32string_view key, int number, uint64_t hash = 0) {
  auto evicted = PutAll(memo, key, number, hash, 1);
  return evicted.empty() ? nullptr : evicted.front();
}

int Get(Memo& memo, std::u32string_view key) {
  auto v = memo.find(HashedText(key));
  return v ? v->number : -1;
}

// Page parts of one document share length and most characters.
std::u32string PagePart(size_t size, size_t changed_at) {
  std::u32string text(size, U'文');
  for (size_t i = 0; i < size; i += 7) text[i] = U'档';
  text[changed_at] = U'页';
  return text;
}

TEST(TextMemoTest, HashSeesEveryCodePoint) {
  constexpr size_t kSize = 24000;
  std::unordered_set<uint64_t> hashes;
  size_t texts = 0;
  for (size_t at = 1; at < kSize; at += 13, ++texts) hashes.insert(text_hash(PagePart(kSize, at)));
  EXPECT_EQ(hashes.size(), texts);
}

TEST(TextMemoTest, FindsEqualTextsOnly) {
  Memo memo(10, kUnbounded);
  // Long texts are compared outside the mutex, short ones inside.
  for (size_t size : {5000, 40}) {
    const std::u32string a = PagePart(size, 10), b = PagePart(size, 30);
    Put(memo, a, 1);
    Put(memo, b, 2);
    EXPECT_EQ(Get(memo, std::u32string(a)), 1);
    EXPECT_EQ(Get(memo, b), 2);
    EXPECT_EQ(Get(memo, PagePart(size, 20)), -1);
    // A forced hash collision still compares the texts, and finds the
    // colliding entry too.
    const std::u32string c = PagePart(size, 20);
    EXPECT_EQ(memo.find(HashedText(c, text_hash(a))), nullptr);
    Put(memo, c, 3, text_hash(a));
    EXPECT_EQ(memo.find(HashedText(c, text_hash(a)))->number, 3);
    EXPECT_EQ(Get(memo, a), 1);
  }
}

TEST(TextMemoTest, FirstStoredValueStays) {
  Memo memo(10, kUnbounded);
  Put(memo, U"同一文本", 1);
  EXPECT_EQ(Put(memo, U"同一文本", 2), nullptr);
  EXPECT_EQ(Get(memo, U"同一文本"), 1);
}

TEST(TextMemoTest, DropsLeastRecentlyUsedAndHandsItBack) {
  Memo memo(2, kUnbounded);
  Put(memo, U"a", 1);
  Put(memo, U"b", 2);
  ASSERT_EQ(Get(memo, U"a"), 1);  // b is now the oldest
  auto evicted = Put(memo, U"c", 3);
  ASSERT_NE(evicted, nullptr);
  EXPECT_EQ(evicted->number, 2);
  EXPECT_EQ(Get(memo, U"a"), 1);
  EXPECT_EQ(Get(memo, U"b"), -1);
  EXPECT_EQ(Get(memo, U"c"), 3);
}

// The byte bound holds beside the count: the least recently used entries
// leave until a new one fits, and one larger than the bound is not kept.
TEST(TextMemoTest, BytesBoundedOldestFirst) {
  Memo memo(100, 10);
  PutAll(memo, U"a", 1, 0, 4);
  PutAll(memo, U"b", 2, 0, 4);
  ASSERT_EQ(Get(memo, U"a"), 1);  // b is now the oldest
  auto evicted = PutAll(memo, U"c", 3, 0, 4);
  ASSERT_EQ(evicted.size(), 1u);
  EXPECT_EQ(evicted[0]->number, 2);
  EXPECT_TRUE(PutAll(memo, U"huge", 4, 0, 11).empty());
  EXPECT_EQ(Get(memo, U"huge"), -1);
  EXPECT_EQ(Get(memo, U"a"), 1);
  EXPECT_EQ(Get(memo, U"c"), 3);
  evicted = PutAll(memo, U"whole", 5, 0, 10);
  EXPECT_EQ(evicted.size(), 2u);
  EXPECT_EQ(Get(memo, U"whole"), 5);
  // Entries freed by bytes are used again: the count bound still holds.
  Memo counted(3, 6);
  auto key = [](int i) { return std::u32string{static_cast<char32_t>(U'a' + i % 26), U'键', static_cast<char32_t>(U'a' + i / 26)}; };
  for (int i = 0; i < 50; ++i) PutAll(counted, key(i), i, 0, 1 + i % 3);
  int kept = 0;
  for (int i = 0; i < 50; ++i) kept += Get(counted, key(i)) == i ? 1 : 0;
  EXPECT_EQ(kept, 3);  // the last three, of 3 + 1 + 2 bytes
  EXPECT_EQ(Get(counted, key(49)), 49);
}

// Entries leave and arrive in every order: what stays is always the last
// `capacity` keys used, and the index never loses one (erasures shift probe
// runs back).
TEST(TextMemoTest, KeepsExactlyTheMostRecentlyUsed) {
  constexpr size_t kCapacity = 64;
  Memo memo(kCapacity, kUnbounded);
  // Few distinct hashes: long probe runs, many collisions of home slots.
  auto hash_of = [](const std::u32string& key) { return key.back() % 3 == 0 ? text_hash(key) : text_hash(key) & 0xF; };
  std::vector<std::u32string> used;  // most recent last
  uint64_t state = 7;
  for (int step = 0; step < 20000; ++step) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    std::u32string key = U"键";
    key += static_cast<char32_t>(U'a' + (state >> 33) % 200);
    const uint64_t hash = hash_of(key);
    auto value = std::make_shared<Numbered>(key, step);
    if (!memo.find(HashedText(key, hash))) memo.insert(HashedText(value->text, hash), value, 1);
    std::erase(used, key);
    used.push_back(key);
    if (used.size() > kCapacity) used.erase(used.begin());
    if (step % 97 == 0) {
      for (const std::u32string& k : used) ASSERT_NE(memo.find(HashedText(k, hash_of(k))), nullptr) << step;
    }
  }
}

// Many threads look up and store at once, over more keys than fit, while
// entries are evicted and their index slots shifted: every value found is
// the one stored under that key, and afterwards the memo still keeps
// exactly the most recently used keys.
TEST(TextMemoTest, ConcurrentUseFindsOnlyMatchingValues) {
  constexpr size_t kCapacity = 256;
  constexpr int kKeys = 600;
  Memo memo(kCapacity, kUnbounded);
  auto key_of = [](int k) {
    std::u32string key = U"并发";
    key.push_back(static_cast<char32_t>(0x4E00 + k));
    return key;
  };
  // Few distinct home slots: lookups run along probe runs that erasures shift.
  auto hash_of = [](const std::u32string& key) { return text_hash(key) & 0x3F; };
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      uint64_t state = 11 + t;
      for (int step = 0; step < 20000; ++step) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const int k = static_cast<int>((state >> 33) % kKeys);
        const std::u32string key = key_of(k);
        if (auto v = memo.find(HashedText(key, hash_of(key)))) {
          if (v->number != k || v->text != key) ++wrong;
        } else {
          auto value = std::make_shared<Numbered>(key, k);
          memo.insert(HashedText(value->text, hash_of(key)), value, 1);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int k = 0; k < static_cast<int>(kCapacity); ++k) {
    const std::u32string key = key_of(k);
    if (!memo.find(HashedText(key, hash_of(key)))) {
      auto value = std::make_shared<Numbered>(key, k);
      memo.insert(HashedText(value->text, hash_of(key)), value, 1);
    }
  }
  for (int k = 0; k < static_cast<int>(kCapacity); ++k) {
    const std::u32string key = key_of(k);
    EXPECT_NE(memo.find(HashedText(key, hash_of(key))), nullptr) << k;
  }
}

}  // namespace
}  // namespace vexto::approx
