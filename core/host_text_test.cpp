// The str helpers against the host's own str methods, over every code
// point the host's Unicode tables assign.
#include "core/host_text.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "core/unicode.h"

namespace py = pybind11;

namespace {

class HostTextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { interpreter_ = new py::scoped_interpreter(); }
  static void TearDownTestSuite() {
    delete interpreter_;
    interpreter_ = nullptr;
  }
  static py::scoped_interpreter* interpreter_;
};
py::scoped_interpreter* HostTextTest::interpreter_ = nullptr;

// Assigned code points of the host's tables (surrogates left out).
std::vector<char32_t> assigned() {
  py::module_ unicodedata = py::module_::import("unicodedata");
  std::vector<char32_t> out;
  py::object category = unicodedata.attr("category");
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    std::u32string one(1, c);
    if (category(vexto::to_py(one)).cast<std::string>() != "Cn") out.push_back(c);
  }
  return out;
}

TEST_F(HostTextTest, LowerDigitsAndDigitValuesMatchTheHostForEveryCharacter) {
  py::object int_type = py::module_::import("builtins").attr("int");
  for (char32_t c : assigned()) {
    std::u32string one(1, c);
    py::str s = vexto::to_py(one);
    ASSERT_EQ(vexto::host_lower(one), vexto::to_u32(s.attr("lower")())) << std::hex << static_cast<uint32_t>(c);
    ASSERT_EQ(vexto::host_isdigit(one), s.attr("isdigit")().cast<bool>()) << std::hex << static_cast<uint32_t>(c);
    int expected = s.attr("isdecimal")().cast<bool>() ? int_type(s).cast<int>() : -1;
    ASSERT_EQ(vexto::decimal_digit_value(c), expected) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST_F(HostTextTest, LowerInContextMatchesTheHost) {
  const char32_t* cases[] = {
      U"ΟΔΟΣ", U"ΟΔΟΣ ΟΔΟΣ.", U"Σ", U"AΣ", U"AΣb", U"A\u0301Σ", U"AΣ\u0301", U"AΣ\u0301b", U"İstanbul",
      U"ÀÉÎ Straße ǅ", U"ＡＢＣ質量ABC", U"ΑΣ\xD800", U"\xDC00ΑΣ", U"Ａ\U00010400x",
  };
  for (const char32_t* text : cases) {
    std::u32string s(text);
    EXPECT_EQ(vexto::host_lower(s), vexto::to_u32(vexto::to_py(s).attr("lower")())) << vexto::u32_to_utf8(s);
  }
}

TEST_F(HostTextTest, SplitlinesAndStripMatchTheHost) {
  const char32_t* cases[] = {U"", U"a", U"a\n", U"a\r\nb\rc\x0b" U"d\x0c" U"e\x1c" U"f\x1d" U"g\x1e" U"h\x85" U"i\u2028j\u2029",
                             U"\n\n", U"\r\r\n\n", U" a \u3000", U"\x1f\xa0 x\t"};
  for (const char32_t* text : cases) {
    std::u32string s(text);
    py::str host = vexto::to_py(s);
    for (bool keep : {false, true}) {
      py::list expected = host.attr("splitlines")(keep);
      std::vector<std::u32string_view> got = vexto::host_splitlines(s, keep);
      ASSERT_EQ(got.size(), py::len(expected)) << vexto::u32_to_utf8(s);
      for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(std::u32string(got[i]), vexto::to_u32(expected[i]));
    }
    EXPECT_EQ(std::u32string(vexto::host_strip(s)), vexto::to_u32(host.attr("strip")()));
    py::object re = py::module_::import("re");
    EXPECT_EQ(vexto::remove_host_space(s), vexto::to_u32(re.attr("sub")("\\s+", "", host)));
  }
  EXPECT_FALSE(vexto::host_isdigit(U""));
  EXPECT_TRUE(vexto::host_isdigit(U"2024\uFF11\u00B2"));
}

}  // namespace

// Every code point, surrogates and unassigned ones included, in runs of 256.
TEST_F(HostTextTest, ReprAndIsprintableMatchTheHostForEveryCodePoint) {
  py::object repr = py::module_::import("builtins").attr("repr");
  for (char32_t base = 0; base < 0x110000; base += 256) {
    std::u32string run;
    for (char32_t c = base; c < base + 256; ++c) {
      std::u32string one(1, c);
      ASSERT_EQ(vexto::host_isprintable(c), vexto::to_py(one).attr("isprintable")().cast<bool>())
          << std::hex << static_cast<uint32_t>(c);
      run.push_back(c);
    }
    ASSERT_EQ(vexto::host_repr(run), vexto::to_u32(repr(vexto::to_py(run)))) << std::hex << static_cast<uint32_t>(base);
  }
  const std::u32string cases[] = {U"",
                                  U"a'b",
                                  U"a\"b",
                                  U"'\"",
                                  U"\\'x\\",
                                  U"\n\r\t\x0b\x7f",
                                  std::u32string(U"a\0b", 3),
                                  U"中文\u3000\u2028\uFEFF\u200B",
                                  U"\x85\xa0\xad",
                                  U"\xDFFF\xD800",
                                  U"\U0001F600\U000E0001"};
  for (const std::u32string& s : cases) {
    EXPECT_EQ(vexto::host_repr(s), vexto::to_u32(repr(vexto::to_py(s)))) << vexto::u32_to_utf8(s);
  }
}
