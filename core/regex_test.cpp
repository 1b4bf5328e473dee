// The wrapper against the host's re on a table of patterns and texts.
#include "core/regex.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include "core/unicode.h"

namespace py = pybind11;

TEST(Regex, AgreesWithHostRe) {
  py::scoped_interpreter interpreter;
  py::module_ re = py::module_::import("re");
  struct Case {
    std::u32string pattern, text;
  };
  const Case cases[] = {
      {U"\\s+", U"a \t\u3000b\x1c\x1d c\u0085d\u00a0e"},
      {U"\\S+", U"a\x1f b"},
      {U"[\\s,]+", U"x,\x1e y"},
      {U"\\d+", U"12 ١٢ ３４ x"},
      {U"\\d*", U"a12b"},
      {U"", U"abc"},
      {U"x*", U"xaxx"},
      {U"|b", U"abb"},
      {U"(?=[xy])(x\\w)?", U"axy xz y"},
      {U"(a)|(b)", U"abab"},
      {U"Page \\d+", U"Page 1\nfoo\nPage 23"},
      {U"[^]x]+", U"ab]xcd"},
      {U"(?i)tender", U"TENDER tender"},
      {U"^\\w+$", U"招标文件_3"},
      {U"第.{1,3}章", U"第一章 第十二章"},
      // Lone surrogates are characters to the host's re.
      {U"(?s)<table.*?<\\/table>", U"<table><td>a\xDFFF" U"b</td></table> <table>\xD800</table>"},
      {U"<table[^>]*>", U"<table a='\xDFFF'>x"},
      {U"\\S+|\\W", U"a\xD800" U"b \xDC00 c"},
      {U"[\\s\\S]+?x", U"\xDBFF\xDC00x"},
      {U"\\D\\w", U"\xDFFFz"},
  };
  for (const auto& c : cases) {
    vexto::Regex rx(c.pattern);
    py::object pat = re.attr("compile")(vexto::to_py(c.pattern));
    // finditer spans
    std::vector<std::pair<long, long>> ours, host;
    for (const auto& m : rx.find_all(c.text)) ours.push_back(m.spans[0]);
    for (py::handle m : pat.attr("finditer")(vexto::to_py(c.text))) host.push_back(m.attr("span")().cast<std::pair<long, long>>());
    EXPECT_EQ(ours, host) << vexto::u32_to_utf8(c.pattern);
    // sub with a template referring to the whole match
    std::u32string replaced = rx.sub(c.text, std::u32string_view(U"<\\g<0>>"));
    EXPECT_EQ(vexto::u32_to_utf8(replaced), vexto::to_utf8(pat.attr("sub")("<\\g<0>>", vexto::to_py(c.text))))
        << vexto::u32_to_utf8(c.pattern);
  }
  vexto::Regex split(U"[,;]");
  auto parts = split.split(U"a,b;;c");
  EXPECT_EQ(parts, (std::vector<std::u32string>{U"a", U"b", U"", U"c"}));
  EXPECT_TRUE(vexto::Regex(U"\\d+").fullmatch(U"123"));
  EXPECT_FALSE(vexto::Regex(U"\\d+").fullmatch(U"123a"));
  EXPECT_THROW(vexto::Regex(U"(unclosed"), std::invalid_argument);
}

// Every code point (but surrogates): is_host_space, \s, [\s] and \S as
// str.isspace() and the host's \s.
TEST(Regex, HostSpaceMatchesStrIsspace) {
  py::scoped_interpreter interpreter;
  vexto::Regex space(U"\\s"), in_class(U"[x\\s]"), not_space(U"\\S");
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c == 0xD800) c = 0xE000;
    std::u32string s(1, c);
    bool host = vexto::to_py(s).attr("isspace")().cast<bool>();
    ASSERT_EQ(vexto::is_host_space(c), host) << static_cast<unsigned>(c);
    ASSERT_EQ(space.fullmatch(s).has_value(), host) << static_cast<unsigned>(c);
    ASSERT_EQ(in_class.fullmatch(s).has_value(), host || c == U'x') << static_cast<unsigned>(c);
    ASSERT_EQ(not_space.fullmatch(s).has_value(), !host) << static_cast<unsigned>(c);
  }
  py::module_ re = py::module_::import("re");
  EXPECT_FALSE(re.attr("fullmatch")("\\s", vexto::to_py(std::u32string(1, 0x1c))).is_none());
  EXPECT_TRUE(re.attr("fullmatch")("\\s", vexto::to_py(std::u32string(1, 0x180e))).is_none());
}

// A match deeper than the JIT's stack is still found, as the host finds it.
TEST(Regex, DeepMatchOutgrowsTheJitStack) {
  std::u32string text;
  for (int i = 0; i < 100000; ++i) text += U"xy";
  text += U"z";
  auto m = vexto::Regex(U"(x|y)*z").search(text);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->spans[0], (std::pair<long, long>{0, static_cast<long>(text.size())}));
}

// A match that takes more steps than the engine's default limit (ten
// million) still gets the host's answer, with and without the JIT's stack
// (the interpreter runs after it, and counts steps apart).
TEST(Regex, NoEngineLimitFailsAMatch) {
  const vexto::Regex doubled(std::u32string_view(U"(?:a|a)*(?:b|c)"));
  for (size_t n : {22u, 24u}) {
    EXPECT_FALSE(doubled.search(std::u32string(n, U'a')).has_value()) << n;
    auto m = doubled.search(std::u32string(n, U'a') + U"c");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->end(), static_cast<long>(n + 1));
  }
}

TEST(Regex, BoundedSearchStopsAtItsLimit) {
  vexto::Regex nested(std::u32string_view(U"(a|aa)+$"));
  std::u32string text = std::u32string(40, U'a') + U"b";
  bool hit = false;
  EXPECT_FALSE(nested.search_bounded(text, 10000, 1000, &hit));
  EXPECT_TRUE(hit);
  vexto::Regex plain(std::u32string_view(U"a\\s*b"));
  std::optional<vexto::Regex::Match> m = plain.search_bounded(U"xxa  b", 10000, 1000, &hit);
  ASSERT_TRUE(m);
  EXPECT_FALSE(hit);
  EXPECT_EQ(m->start(), 2);
}
