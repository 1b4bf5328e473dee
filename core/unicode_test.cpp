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
    std::u32string escaped;  // as the host's os.fsdecode gives the bytes
  };
  const Case cases[] = {
      {"\xFF", U"\uFFFD", {0xDCFF}},
      {"a\xC3", U"a\uFFFD", {U'a', 0xDCC3}},                                   // truncated sequence
      {"\xC0\xAF", U"\uFFFD\uFFFD", {0xDCC0, 0xDCAF}},                          // overlong
      {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD", {0xDCE0, 0xDC80, 0xDCAF}},
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", {0xDCF4, 0xDC90, 0xDC80, 0xDC80}},  // beyond U+10FFFF
      {"\xE4\xB8\xAD\xED\xB3\xBF", {0x4E2D, 0xDCFF}, {0x4E2D, 0xDCFF}},  // a host str's surrogate escape
      {"\xED\xA0\x80", {0xD800}, {0xDCED, 0xDCA0, 0xDC80}},  // other encoded surrogates: refused, as the host does
      {"\xED\xB2\x7F", {0xFFFD, 0xFFFD, 0x7F}, {0xDCED, 0xDCB2, 0x7F}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vexto::utf8_to_u32(c.bytes), c.expected);
    EXPECT_EQ(vexto::utf8_to_u32_escaped(c.bytes), c.escaped);
  }
}
