#include "wordbase/html/text_steps.h"

#include "core/host_text.h"
#include "core/regex.h"

namespace vexto::wordbase {
namespace {

constexpr std::u32string_view kBarBetweenBlankLines = U"\n\n|\n\n";

std::u32string join_blank_line_bars(std::u32string_view text) {
  // Twice: a bar line between blank lines can be uncovered by the first pass.
  std::u32string once = replace_all(text, kBarBetweenBlankLines, U"|");
  return replace_all(once, kBarBetweenBlankLines, U"|");
}

// Steps shared by markdownclean and html2markdown, before stripping.
std::u32string clean_unstripped(std::u32string_view text) {
  static const Regex kBlankLines(U"\n\\s*\n");
  static const Regex kRowContinuation(U"\n\\s*\\|");
  static const Regex kUnderscore(U"\\_");
  std::u32string s = join_blank_line_bars(text);
  s = kBlankLines.sub(s, U"\n");
  s = kRowContinuation.sub(s, U"|");
  return kUnderscore.sub(s, U"");
}

}  // namespace

std::u32string replace_all(std::u32string_view text, std::u32string_view from, std::u32string_view to) {
  std::u32string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::u32string_view::npos; pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

std::u32string join_table_bars(std::u32string_view markdown) {
  std::u32string s = replace_all(join_blank_line_bars(markdown), U"\n|\n", U"|");
  return std::u32string(host_strip(s));
}

std::u32string clean_markdown(std::u32string_view markdown) {
  return std::u32string(host_strip(clean_unstripped(markdown)));
}

std::u32string clean_converted_markdown(std::u32string_view markdown) {
  static const Regex kEscapedPoint(U"\\\\\\.");
  static const Regex kHeadingMark(U"(?:^|\n)[ ]*\\#+[ ]*");
  static const Regex kAsteriskRule(U"^\\s*[\\*]{7,}\\s*$");
  static const Regex kEmphasis(U"[\\ \\*]*[\\*]+[\\ \\*]*([^*]+?)[\\ \\*]*[\\*]+[\\ \\*]*");
  std::u32string s = clean_unstripped(markdown);
  s = kEscapedPoint.sub(s, U".");
  s = kHeadingMark.sub(s, U"\n");
  s = kAsteriskRule.sub(s, U"");
  s = kEmphasis.sub(s, U"\\g<1>");
  return std::u32string(host_strip(s));
}

std::u32string unescape_markdownify(std::u32string_view markdown) {
  std::u32string s = replace_all(markdown, U"**", U"");
  // Each escape is undone in its own pass, in this order, as the later
  // passes see the earlier ones' output ("\\\\-" loses one backslash per pass).
  for (std::u32string_view c : {U"-", U"[", U"]", U"~", U".", U"*", U"#"}) {
    std::u32string escaped = U"\\";
    escaped += c;
    s = replace_all(s, escaped, c);
  }
  return s;
}

}  // namespace vexto::wordbase
