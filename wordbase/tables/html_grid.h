// The frames that the host's table reader (pandas.read_html with its
// defaults, over lxml) makes of an HTML table text, computed here for the
// tables whose reading is plain: rows of td/th cells, spans, a header row of
// th cells, texts and whole numbers. Whatever else could read differently
// (head/body/foot sections, hidden elements, numbers the reader turns into
// floats or truth values, odd span values, ...) is left to the host reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The reader's frames of `html`, one per table it takes up, in document
// order (an empty list when it takes tables up but reads none of them);
// std::nullopt when only the host reader can tell. Needs no GIL.
std::optional<std::vector<GridFrame>> read_table_grid(std::u32string_view html);

}  // namespace vexto::wordbase
