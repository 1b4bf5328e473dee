#include "page/ranges/page_set.h"

#include <algorithm>
#include <limits>

#include "core/host_signals.h"
#include "core/host_text.h"
#include "core/regex.h"

namespace vexto::page {

void PageSet::add(int64_t first, int64_t last) {
  if (last < first) return;
  // Intervals that overlap or touch [first, last] merge into it.
  // Pages are never negative, so p - 1 and first - 1 cannot overflow.
  auto begin = std::lower_bound(intervals_.begin(), intervals_.end(), first,
                                [](const PageInterval& iv, int64_t p) { return iv.last < p - 1; });
  auto end = begin;
  while (end != intervals_.end() && end->first - 1 <= last) {
    first = std::min(first, end->first);
    last = std::max(last, end->last);
    ++end;
  }
  begin = intervals_.erase(begin, end);
  intervals_.insert(begin, PageInterval{first, last});
}

PageSet PageSet::of(std::vector<PageInterval> intervals) {
  std::erase_if(intervals, [](const PageInterval& iv) { return iv.last < iv.first; });
  std::sort(intervals.begin(), intervals.end(),
            [](const PageInterval& a, const PageInterval& b) { return a.first < b.first; });
  PageSet out;
  size_t seen = 0;
  for (const PageInterval& iv : intervals) {
    if ((seen++ & 0xFFFF) == 0) poll_host_signals();
    // Pages are never negative, so first - 1 cannot overflow.
    if (!out.intervals_.empty() && iv.first - 1 <= out.intervals_.back().last) {
      out.intervals_.back().last = std::max(out.intervals_.back().last, iv.last);
    } else {
      out.intervals_.push_back(iv);
    }
  }
  return out;
}

void PageSet::add(const PageSet& other) {
  for (const PageInterval& iv : other.intervals_) add(iv.first, iv.last);
}

PageSet PageSet::intersect(const PageSet& other) const {
  PageSet out;
  size_t i = 0, j = 0;
  while (i < intervals_.size() && j < other.intervals_.size()) {
    const PageInterval& a = intervals_[i];
    const PageInterval& b = other.intervals_[j];
    int64_t first = std::max(a.first, b.first);
    int64_t last = std::min(a.last, b.last);
    if (first <= last) out.intervals_.push_back({first, last});
    (a.last < b.last) ? ++i : ++j;
  }
  return out;
}

bool PageSet::contains(int64_t page) const {
  auto it = std::lower_bound(intervals_.begin(), intervals_.end(), page,
                             [](const PageInterval& iv, int64_t p) { return iv.last < p; });
  return it != intervals_.end() && it->first <= page;
}

bool parse_host_int(std::u32string_view piece, int64_t& value) {
  size_t i = 0;
  if (i < piece.size() && piece[i] == U'+') ++i;
  if (i == piece.size()) return false;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t v = 0;
  bool after_digit = false;
  for (; i < piece.size(); ++i) {
    char32_t c = piece[i];
    if (c == U'_') {
      if (!after_digit || i + 1 == piece.size()) return false;
      after_digit = false;
      continue;
    }
    int d = decimal_digit_value(c);
    if (d < 0) return false;
    if (v > (kMax - d) / 10) return false;
    v = v * 10 + d;
    after_digit = true;
  }
  if (!after_digit) return false;
  value = v;
  return true;
}

namespace {

std::u32string without_whitespace(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if ((i & 0xFFFF) == 0) poll_host_signals();
    if (!is_host_space(text[i])) out.push_back(text[i]);
  }
  return out;
}

std::u32string warning(std::u32string_view kind, std::u32string_view item) {
  std::u32string line = U"警告: ";
  line += kind;
  line += U" '";
  line += item;
  line += U"'，已跳过";
  return line;
}

}  // namespace

PageSet parse_ranges(std::u32string_view text, RangeReading reading, const RangeWarning& warn,
                     int64_t max_item_pages) {
  std::vector<PageInterval> pages;
  std::u32string joined = without_whitespace(text);
  if (reading == RangeReading::kUnion) {
    for (char32_t& c : joined) {
      if (c == U';' || c == U'；') c = U',';
    }
  }
  int64_t bound = 0;  // the ascending rule's running lower bound
  size_t pos = 0;
  while (pos <= joined.size()) {
    poll_host_signals();
    size_t comma = joined.find(U',', pos);
    if (comma == std::u32string::npos) comma = joined.size();
    std::u32string_view item(joined.data() + pos, comma - pos);
    pos = comma + 1;
    if (item.empty()) continue;

    size_t dash = item.find(U'-');
    if (dash != std::u32string_view::npos) {
      int64_t first = 0, last = 0;
      bool two = item.find(U'-', dash + 1) == std::u32string_view::npos;
      if (!two || !parse_host_int(item.substr(0, dash), first) || !parse_host_int(item.substr(dash + 1), last)) {
        warn(warning(U"无法解析范围", item));
        continue;
      }
      if (last < first) continue;
      if (max_item_pages > 0 && last - first >= max_item_pages) {
        warn(warning(U"范围过大", item));
        continue;
      }
      if (reading == RangeReading::kAscending) {
        if (first < bound) continue;
        bound = last == std::numeric_limits<int64_t>::max() ? last : last + 1;
      }
      pages.push_back({first, last});
    } else {
      int64_t page = 0;
      if (!parse_host_int(item, page)) {
        warn(warning(U"无法解析页码", item));
        continue;
      }
      if (reading == RangeReading::kAscending) {
        if (page < bound) continue;
        bound = page;
      }
      pages.push_back({page, page});
    }
  }
  return PageSet::of(std::move(pages));
}

std::u32string format_ranges(const PageSet& pages) {
  std::u32string out;
  auto put = [&out](int64_t n) {
    for (char c : std::to_string(n)) out.push_back(static_cast<char32_t>(c));
  };
  size_t seen = 0;
  for (const PageInterval& iv : pages.intervals()) {
    if ((seen++ & 0xFFF) == 0) poll_host_signals();
    if (!out.empty()) out += U", ";
    put(iv.first);
    if (iv.last != iv.first) {
      out.push_back(U'-');
      put(iv.last);
    }
  }
  return out;
}

std::u32string clean_range_answer(std::u32string_view answer) {
  std::u32string out;
  out.reserve(answer.size());
  size_t seen = 0;
  for (char32_t c : answer) {
    if ((seen++ & 0xFFFF) == 0) poll_host_signals();
    switch (c) {
      case U',': case U'，': case U'、': case U'；': case U';': case U'\n':
        out.push_back(U',');
        break;
      case U'-': case U'–': case U'～': case U'~':
        out.push_back(U'-');
        break;
      default:
        if (decimal_digit_value(c) >= 0) out.push_back(c);
    }
  }
  return out;
}

namespace {

// The union of the pages of each text, cleaned as an answer and read by
// `reading`, in the normal form.
std::u32string merge_texts(const std::vector<std::u32string>& texts, RangeReading reading, const RangeWarning& warn) {
  std::vector<PageInterval> all;
  for (const std::u32string& t : texts) {
    const PageSet pages = parse_ranges(clean_range_answer(t), reading, warn);
    all.insert(all.end(), pages.intervals().begin(), pages.intervals().end());
  }
  return format_ranges(PageSet::of(std::move(all)));
}

}  // namespace

std::u32string merge_page_ranges(const std::vector<std::u32string>& texts, const RangeWarning& warn) {
  return merge_texts(texts, RangeReading::kAscending, warn);
}

PageSet read_answer(std::u32string_view answer, const RangeWarning& warn) {
  return parse_ranges(answer, RangeReading::kWhole, warn);
}

std::u32string merge_answers(const std::vector<std::u32string>& answers, const RangeWarning& warn) {
  return merge_texts(answers, RangeReading::kWhole, warn);
}

}  // namespace vexto::page
