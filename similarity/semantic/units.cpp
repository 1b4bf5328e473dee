#include "similarity/semantic/units.h"

#include <algorithm>

#include "core/host_signals.h"
#include "core/host_text.h"
#include "core/regex.h"
#include "similarity/match_quality.h"
#include "similarity/semantic/features.h"

namespace vexto::similarity {
namespace {

size_t bars(std::u32string_view s) { return static_cast<size_t>(std::count(s.begin(), s.end(), U'|')); }

}  // namespace

bool is_probable_table_line(std::u32string_view line) {
  static const Regex heading(std::u32string_view(U"序号|项目|内容|规格|型号|数量|单位|金额|报价|质保|交付|周期|备注"));
  std::u32string_view s = host_strip(line);
  if (s.empty()) return false;
  if (bars(s) >= 2) return true;
  return numeric_tokens(s).size() >= 2 && heading.search(s).has_value();
}

bool is_markdown_table_block(std::u32string_view text) {
  int rows = 0;
  for (std::u32string_view line : host_splitlines(text, false)) {
    std::u32string_view s = host_strip(line);
    if (!s.empty() && bars(s) >= 2) ++rows;
  }
  return rows >= 2;
}

int64_t semantic_text_length(std::u32string_view text) {
  return static_cast<int64_t>(std::count_if(text.begin(), text.end(), [](char32_t c) { return !is_host_space(c); }));
}

UnitCut cut_units(std::u32string_view text, int64_t min_length) {
  UnitCut cut;
  cut.pages = cut_pages(text);
  for (size_t p = 0; p < cut.pages.size(); ++p) {
    const PageSpan& page = cut.pages[p];
    std::u32string_view page_text = text.substr(page.start, page.end - page.start);
    struct Block {
      bool table;
      int64_t start, end;
    };
    std::vector<Block> blocks;
    bool open = false;
    Block current{};
    int64_t line_start = 0;
    size_t lines = 0;
    for (std::u32string_view raw : host_splitlines(page_text, true)) {
      if ((lines++ & 0xFF) == 0) poll_host_signals();  // a document's lines take a while
      const int64_t length = static_cast<int64_t>(raw.size());
      std::u32string_view line = host_strip(raw);
      if (line.empty()) {
        if (open) blocks.push_back(current);
        open = false;
        line_start += length;
        continue;
      }
      bool table = is_probable_table_line(line);
      if (open && current.table != table) {
        blocks.push_back(current);
        open = false;
      }
      if (!open) {
        current = {table, page.start + line_start, page.start + line_start};
        open = true;
      }
      current.end += length;
      line_start += length;
    }
    if (open) blocks.push_back(current);

    for (const Block& b : blocks) {
      std::u32string_view block = text.substr(b.start, b.end - b.start);
      std::u32string_view content = host_strip(block);
      if (is_likely_table_of_contents(content)) continue;
      if (semantic_text_length(content) < min_length) continue;
      int64_t content_start = b.start + (content.data() - block.data());
      cut.units.push_back({p, b.start, b.end, content_start, content_start + static_cast<int64_t>(content.size()),
                           b.table});
    }
  }
  return cut;
}

}  // namespace vexto::similarity
