// The fixed text rewrites around the HTML converters: joining table rows
// that the converters split over lines, dropping blank lines, heading and
// emphasis marks, and undoing the converter's character escapes.
#pragma once

#include <string>
#include <string_view>

namespace vexto::wordbase {

// str.replace(from, to): one left-to-right pass; produced text is not
// scanned again. `from` must not be empty.
std::u32string replace_all(std::u32string_view text, std::u32string_view from, std::u32string_view to);

// html2md's rewrite of html2text output: lone "|" lines joined, stripped.
std::u32string join_table_bars(std::u32string_view markdown);

// markdownclean: rows joined, blank lines and underscores removed, stripped.
std::u32string clean_markdown(std::u32string_view markdown);

// html2markdown's rewrite: clean_markdown's steps (unstripped), then
// escaped points, heading marks, a lone asterisk rule and emphasis marks
// removed; stripped.
std::u32string clean_converted_markdown(std::u32string_view markdown);

// html2markdown2's rewrite of the markdown converter's output: every "**"
// removed, then the escapes of - [ ] ~ . * # undone. Not stripped.
std::u32string unescape_markdownify(std::u32string_view markdown);

}  // namespace vexto::wordbase
