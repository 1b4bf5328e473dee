// The markdown rewrites on the texts whose handling is easy to get wrong.
#include "wordbase/html/text_steps.h"

#include <gtest/gtest.h>

namespace vexto::wordbase {
namespace {

// The "a" written for the first match is not joined with the one left over; a second scan would
// have given "a".
TEST(TextSteps, ReplaceAllIsOnePass) {
  EXPECT_EQ(replace_all(U"aaa", U"aa", U"a"), U"aa");
  EXPECT_EQ(replace_all(U"x", U"y", U"z"), U"x");
}

// The emphasis pattern takes the spaces around the marks too, hence "abc". The underscore pattern
// matches the bare character, so an escaping backslash stays behind.
TEST(TextSteps, EmphasisAndHeadingMarksGo) {
  EXPECT_EQ(clean_converted_markdown(U"a **b** c"), U"abc");
  EXPECT_EQ(clean_converted_markdown(U"# Title"), U"Title");
  EXPECT_EQ(clean_converted_markdown(U"1\\. x"), U"1. x");
  EXPECT_EQ(clean_converted_markdown(U"a\n| b"), U"a| b");
  EXPECT_EQ(clean_converted_markdown(U"a\n\n\nb"), U"a\nb");
  EXPECT_EQ(clean_converted_markdown(U"a\\_b_c"), U"a\\bc");
}

// Seven asterisks are the least the rule pattern takes, and its anchors stand for the whole text,
// not for a line.
TEST(TextSteps, OnlyAWholeTextAsteriskRuleEmpties) {
  EXPECT_EQ(clean_converted_markdown(U"*******"), U"");
  EXPECT_EQ(clean_converted_markdown(U" ******* \n"), U"");
  EXPECT_EQ(clean_converted_markdown(U"******"), U"******");
  EXPECT_NE(clean_converted_markdown(U"a\n*******\nb"), U"a\nb");
}

TEST(TextSteps, BarsJoin) {
  EXPECT_EQ(join_table_bars(U"a\n\n|\n\nb\n|\nc "), U"a|b|c");
  EXPECT_EQ(clean_markdown(U""), U"");
  EXPECT_EQ(clean_markdown(U"a\n\n|\n\n\n\n|\n\nb"), U"a||b");
}

// Of two backslashes before "-", the single pass for "-" takes one.
TEST(TextSteps, MarkdownifyEscapesUndone) {
  EXPECT_EQ(unescape_markdownify(U"**b** \\*c"), U"b *c");
  EXPECT_EQ(unescape_markdownify(U"\\- \\[ \\] \\~ \\. \\# \\_"), U"- [ ] ~ . # \\_");
  EXPECT_EQ(unescape_markdownify(U"\\\\-"), U"\\-");
}

}  // namespace
}  // namespace vexto::wordbase
