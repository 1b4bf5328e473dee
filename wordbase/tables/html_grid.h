// The frames that the host's table reader (pandas.read_html with its
// defaults, over lxml) makes of an HTML table text, computed here for the
// tables whose reading is plain: rows of td/th cells, spans, a header row of
// th cells, texts and whole numbers. Whatever else could read differently
// (head/body/foot sections, hidden elements, numbers the reader turns into
// floats or truth values, odd span values, ...) is left to the host reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "wordbase/html/lxml_soup.h"

namespace vexto::wordbase {

// One value of a frame: its host text form and whether it is missing.
struct GridCell {
  std::u32string text;  // str(value); "nan" for a missing value
  bool missing = false;
};

// One frame: its data rows, labelled 0, 1, ... from the top.
struct GridFrame {
  size_t columns = 0;
  std::vector<std::vector<GridCell>> rows;
};

// What the reader makes of a table of the native tree that it reads with
// its second parser, its first one dropping the table's text: elements
// deeper than kFirstParserDepth below the fragment it parses are left out.
// For tables made only of table, tbody, tr, td and th elements, each in
// its place, with no spans, no style, no comment and text other than white
// space only in cells (`plain`), the second parser builds the same tree (a
// body section around rows straight in a table, which the reader reads
// alike), so the first frame, the table's own, has `width` columns; `text`
// is whether a cell holds a character other than a line feed (else the
// reader finds no table); `text_depth` how far below the table the nearest
// element lies whose first text has a character other than a line feed.
struct TableShape {
  bool plain = true;
  bool text = false;
  size_t width = 0;
  size_t text_depth = SIZE_MAX;
  // Whether the first parser finds no table with text in the table's own
  // mark-up, so that the second one reads it.
  bool past_first_parser() const { return plain && text && text_depth >= kFirstParserDepth; }
  static constexpr size_t kFirstParserDepth = 255;
};

// The shape of every element of the tree, each read once.
std::unordered_map<const SoupNode*, TableShape> table_shapes(const SoupNode* root);

// The reader's frames of `html`, one per table it takes up, in document
// order (an empty list when it takes tables up but reads none of them);
// std::nullopt when only the host reader can tell. Needs no GIL.
std::optional<std::vector<GridFrame>> read_table_grid(std::u32string_view html);

}  // namespace vexto::wordbase
