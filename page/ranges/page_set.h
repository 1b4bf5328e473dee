// Page-range texts ("3-7, 12, 20-21") and the page sets they name.
//
// Sets are kept as sorted, disjoint, non-touching closed intervals, so a
// range such as 1-100000000 costs one interval, not a hundred million pages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::page {

struct PageInterval {
  int64_t first;
  int64_t last;
};

class PageSet {
 public:
  void add(int64_t first, int64_t last);
  void add(const PageSet& other);
  // The set of the union of `intervals`, in any order (reversed ones are
  // empty): one sort, where adding them one by one in random order would
  // move the stored intervals on every add.
  static PageSet of(std::vector<PageInterval> intervals);
  PageSet intersect(const PageSet& other) const;
  bool contains(int64_t page) const;
  bool empty() const { return intervals_.empty(); }
  const std::vector<PageInterval>& intervals() const { return intervals_; }

 private:
  std::vector<PageInterval> intervals_;
};

// How a range text is read: kAscending drops items that go back below the
// running bound (parse_ranges), kUnion takes every item and also splits at
// ";" and "；" (parse_ranges2), kWhole takes every item, split at "," only.
enum class RangeReading { kAscending, kUnion, kWhole };

// Receives each warning line for an item that cannot be read.
using RangeWarning = std::function<void(const std::u32string& line)>;

// Reads a range text. Whitespace is ignored anywhere. An unreadable item,
// and one covering more than `max_item_pages` pages (0: no limit), is
// skipped with a warning; an item refused by the ascending rule, or a
// reversed range, is dropped silently.
PageSet parse_ranges(std::u32string_view text, RangeReading reading, const RangeWarning& warn,
                     int64_t max_item_pages = 0);

// The normal form: runs as "first-last", single pages alone, joined by ", ".
std::u32string format_ranges(const PageSet& pages);

// Turns an answer as a model writes it into a range text of digits, "-" and
// ",": list separators become ",", dashes and tildes "-", line breaks ",",
// and every other character other than a decimal digit is removed.
std::u32string clean_range_answer(std::u32string_view answer);

// merge_page_ranges: the union of the pages of each text, each cleaned as
// an answer first and read by the ascending rule, in the normal form.
std::u32string merge_page_ranges(const std::vector<std::u32string>& texts, const RangeWarning& warn);

// A model's answer of pages or ids, read whole: every page and range it
// names, in whatever order and overlap the model wrote them ("10,2,9",
// "5,3-4", "3-10,5-20"). Items are read as parse_ranges reads them, with the
// same warnings, but none is dropped for going back.
PageSet read_answer(std::u32string_view answer, const RangeWarning& warn);

// The union of the pages of answers, each cleaned and read whole, in the
// normal form. A text of answers joined by "," reads as their union.
std::u32string merge_answers(const std::vector<std::u32string>& answers, const RangeWarning& warn);

// The value of a piece as the host's int() reads it after whitespace
// removal: an optional "+", decimal digits of any script, single "_" between
// digits. False for anything else, and for values beyond 64 bits.
bool parse_host_int(std::u32string_view piece, int64_t& value);

}  // namespace vexto::page
