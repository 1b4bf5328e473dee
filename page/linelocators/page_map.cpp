/*
 * Maps the line numbers in an answer to the pages those lines stand on. page_map_of() goes through
 * the list once and calls PageMap::add() for each line below a page line; pages_of() later reads
 * an answer into ranges and looks the positions up. Positions count from 1 over the whole list,
 * page lines included, though these map to no page. With the lines for pages 3 and 4 at positions
 * 1 and 4 of five, the answer "2-5" meets 2, 3 and 5 and gives "3,4".
 */
#include "page/linelocators/page_map.h"

#include <algorithm>

#include "core/host_signals.h"
#include "core/host_text.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "page/linelocators/answer_pages.h"
#include "page/ranges/page_set.h"
#include "page/structure/sentence_numbering.h"

namespace vexto::page {
namespace {

int64_t host_int(std::u32string_view piece) {
  int64_t value = 0;
  if (!parse_host_int(host_strip(piece), value)) {
    throw RangeTextError("invalid literal for int() with base 10: " + u32_to_utf8(host_repr(piece)));
  }
  return value;
}

// Empty pieces are kept: "1,,2" gives three, and an empty text gives one. The views point into
// text, which must outlive them.
std::vector<std::u32string_view> split_at(std::u32string_view text, char32_t sep) {
  std::vector<std::u32string_view> out;
  size_t from = 0;
  while (true) {
    size_t at = text.find(sep, from);
    out.push_back(text.substr(from, at == std::u32string_view::npos ? std::u32string_view::npos : at - from));
    if (at == std::u32string_view::npos) return out;
    from = at + 1;
  }
}

}  // namespace

void PageMap::add(int64_t page, int64_t position) {
  auto it = std::find_if(pages_.begin(), pages_.end(), [page](const Page& p) { return p.number == page; });
  if (it == pages_.end()) it = pages_.insert(pages_.end(), Page{page, {}});
  it->positions.push_back(position);
  if (position >= static_cast<int64_t>(page_at_.size())) page_at_.resize(position + 1, -1);
  // The first page given for a position stays; -1 marks a position without one.
  if (page_at_[position] < 0) page_at_[position] = it - pages_.begin();
}

std::u32string PageMap::pages_of(std::u32string_view answer) const {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  // The whole answer is parsed before any lookup, so an item that throws leaves no partial page
  // list.
  for (std::u32string_view item : split_at(answer, U',')) {
    if (item.find(U'-') != std::u32string_view::npos) {
      std::vector<std::u32string_view> parts = split_at(item, U'-');
      if (parts.size() != 2) {
        throw RangeTextError(parts.size() < 2 ? "not enough values to unpack (expected 2, got 1)"
                                              : "too many values to unpack (expected 2)");
      }
      int64_t start = host_int(parts[0]);
      ranges.emplace_back(start, host_int(parts[1]));
    } else {
      int64_t line = host_int(split_at(item, U'.')[0]);
      ranges.emplace_back(line, line);
    }
  }
  const int64_t last = static_cast<int64_t>(page_at_.size()) - 1;
  std::vector<int64_t> found;
  for (auto [start, end] : ranges) {
    poll_host_signals();
    // Clamping to 1 and last bounds the work for a range like 1-100000000 by the list's length; a
    // range that ends below its start adds nothing.
    for (int64_t p = std::max<int64_t>(start, 1); p <= std::min(end, last); ++p) {
      if (page_at_[p] >= 0) found.push_back(pages_[page_at_[p]].number);
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::u32string out;
  for (int64_t p : found) {
    if (!out.empty()) out += U',';
    out += decimal_text(p);
  }
  return out;
}

PageMap page_map_of(const std::vector<std::u32string>& lines) {
  PageMap map;
  bool have_page = false;
  int64_t page = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    poll_host_signals();
    const std::u32string& e = lines[i];
    if (is_page_line(e)) {
      // The second blank-separated word.
      std::vector<std::u32string_view> words;
      std::u32string_view rest(e);
      while (words.size() < 2) {
        size_t b = 0;
        while (b < rest.size() && is_host_space(rest[b])) ++b;
        if (b == rest.size()) break;
        size_t w = b;
        while (w < rest.size() && !is_host_space(rest[w])) ++w;
        words.push_back(rest.substr(b, w - b));
        rest = rest.substr(w);
      }
      // Stricter than page_line_number(), which returns -1: here a page line without a second word
      // throws.
      if (words.size() < 2) throw std::out_of_range("list index out of range");
      page = host_int(words[1]);
      have_page = true;
      continue;
    }
    if (have_page) map.add(page, static_cast<int64_t>(i) + 1);
  }
  return map;
}

}  // namespace vexto::page
