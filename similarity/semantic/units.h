// Semantic units: runs of consecutive non-blank lines of one kind (table
// lines or text lines) within one page of a paged text.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "similarity/semantic/page_spans.h"

namespace vexto::similarity {

struct UnitSpan {
  size_t page;            // index into the cut's pages
  int64_t start, end;     // the unit's lines, terminators included
  int64_t content_start;  // the lines stripped: text[content_start, content_end)
  int64_t content_end;
  bool table;
};

struct UnitCut {
  std::vector<PageSpan> pages;
  std::vector<UnitSpan> units;
};

// The units of `text` with at least `min_length` non-whitespace characters
// (the caller raises the minimum to the seed minimum), without those that
// look like table-of-contents entries.
UnitCut cut_units(std::u32string_view text, int64_t min_length);

// A line left over from an OCR table: two "|" or more, or two numeric
// tokens and a column-heading word.
bool is_probable_table_line(std::u32string_view line);

// Two lines or more with two "|" or more each.
bool is_markdown_table_block(std::u32string_view text);

// Characters that are not whitespace.
int64_t semantic_text_length(std::u32string_view text);

}  // namespace vexto::similarity
