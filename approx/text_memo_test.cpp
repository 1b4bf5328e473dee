#include "approx/text_memo.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace vexto::approx {
namespace {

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
  TextMemo<int> memo(10);
  const std::u32string a = PagePart(5000, 100), b = PagePart(5000, 4000);
  memo.insert(HashedText(a), std::make_shared<const int>(1));
  memo.insert(HashedText(b), std::make_shared<const int>(2));
  const std::u32string a_copy = a;
  ASSERT_NE(memo.find(HashedText(a_copy)), nullptr);
  EXPECT_EQ(*memo.find(HashedText(a_copy)), 1);
  EXPECT_EQ(*memo.find(HashedText(b)), 2);
  EXPECT_EQ(memo.find(HashedText(PagePart(5000, 200))), nullptr);
  // A forced hash collision still compares the texts.
  EXPECT_EQ(memo.find(HashedText(PagePart(5000, 200), HashedText(a).hash)), nullptr);
}

TEST(TextMemoTest, FirstStoredValueStays) {
  TextMemo<int> memo(10);
  const std::u32string key = U"同一文本";
  memo.insert(HashedText(key), std::make_shared<const int>(1));
  memo.insert(HashedText(key), std::make_shared<const int>(2));
  EXPECT_EQ(*memo.find(HashedText(key)), 1);
}

TEST(TextMemoTest, DropsLeastRecentlyUsed) {
  TextMemo<int> memo(2);
  const std::u32string a = U"a", b = U"b", c = U"c";
  memo.insert(HashedText(a), std::make_shared<const int>(1));
  memo.insert(HashedText(b), std::make_shared<const int>(2));
  ASSERT_NE(memo.find(HashedText(a)), nullptr);  // b is now the oldest
  memo.insert(HashedText(c), std::make_shared<const int>(3));
  EXPECT_NE(memo.find(HashedText(a)), nullptr);
  EXPECT_EQ(memo.find(HashedText(b)), nullptr);
  EXPECT_NE(memo.find(HashedText(c)), nullptr);
}

TEST(TextMemoTest, SharedKeyOwnerKeepsTheText) {
  TextMemo<int> memo(4);
  auto owner = std::make_shared<const std::u32string>(U"共享的键");
  memo.insert(HashedText(*owner), std::make_shared<const int>(7), owner);
  owner.reset();
  EXPECT_EQ(*memo.find(HashedText(std::u32string(U"共享的键"))), 7);
}

}  // namespace
}  // namespace vexto::approx
