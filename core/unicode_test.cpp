#include "core/unicode.h"

#include <gtest/gtest.h>

TEST(Unicode, RoundTripsEveryPlaneAndSurrogates) {
  std::u32string s = U"a\u00e9\u4e2d\U0001F600";
  s.push_back(0xD800);  // lone surrogate survives in three-byte form
  EXPECT_EQ(vexto::utf8_to_u32(vexto::u32_to_utf8(s)), s);
}

TEST(Unicode, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::u32string expected;
  };
  const Case cases[] = {
      {"\xFF", U"\uFFFD"},
      {"a\xC3", U"a\uFFFD"},            // truncated sequence
      {"\xC0\xAF", U"\uFFFD\uFFFD"},    // overlong
      {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(vexto::utf8_to_u32(c.bytes), c.expected);
}
