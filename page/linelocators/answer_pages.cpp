/*
 * Finds the pages that hold the elements an answer names. ElementIndex pairs each id in the
 * numbered list with the latest page number above it, answer_numbers() turns the answer into a
 * set, and pages() tests the indexed ids against that set. answered_texts() makes the same test on
 * a chunk but returns the matching texts.
 */
#include "page/linelocators/answer_pages.h"

#include <algorithm>

#include "core/console.h"
#include "core/regex.h"
#include "core/unicode.h"

namespace vexto::page {
namespace {

// Every place the element pattern "<[ptd id=]+(N|...)>([^<]+)</[ptd]+>"
// can match, whatever N: matches cannot overlap, since each starts at a "<"
// that no other match holds.
const Regex& element_pattern() {
  static const Regex re(std::u32string_view(U"<[ptd id=]+([0-9]+)>([^<]+)</[ptd]+>"));
  return re;
}

// An id as the answer's decimal numbers spell it (no leading zeros).
bool canonical_id(std::u32string_view digits, int64_t& value) {
  // At most 18 digits keep the value within int64_t. "0" and "12" pass, "012" does not.
  if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits[0] == U'0')) return false;
  value = 0;
  for (char32_t c : digits) value = value * 10 + (c - U'0');
  return true;
}

}  // namespace

std::u32string decimal_text(int64_t n) {
  std::string d = std::to_string(n);
  return std::u32string(d.begin(), d.end());
}

int64_t page_line_number(std::u32string_view line) {
  static const Regex re(std::u32string_view(U"Page (\\d+)"));
  std::optional<Regex::Match> m = re.search(line);
  if (!m) return -1;
  int64_t value = 0;
  // Digits that parse_host_int() rejects also give -1.
  if (!parse_host_int(m->group(line, 1), value)) return -1;
  return value;
}

ElementIndex::ElementIndex(const std::vector<std::u32string>& numbered, NumberingWay way) {
  static const Regex line_number(std::u32string_view(U"^([0-9]+):"));
  int64_t page = -1;
  for (const std::u32string& e : numbered) {
    if (is_page_line(e)) {
      int64_t n = page_line_number(e);
      // A page line without a usable number leaves the previous page in force; elements before the
      // first numbered page line are skipped below.
      if (n >= 0) page = n;
      continue;
    }
    if (page < 0) continue;
    int64_t id = 0;
    if (way == NumberingWay::kText) {
      std::optional<Regex::Match> m = line_number.match(e);
      if (m && canonical_id(m->group(e, 1), id)) ids_.push_back({id, page});
      continue;
    }
    for (const Regex::Match& m : element_pattern().find_all(e)) {
      if (canonical_id(m.group(e, 1), id)) ids_.push_back({id, page});
    }
  }
}

std::u32string ElementIndex::pages(const PageSet& numbers, int64_t min_numbers) const {
  if (count_numbers(numbers) < min_numbers) return U"";
  std::vector<int64_t> found;
  for (const Id& id : ids_) {
    if (numbers.contains(id.id)) found.push_back(id.page);
  }
  std::sort(found.begin(), found.end());
  // Several ids may lie on one page, and unique() drops only neighbouring duplicates, so the sort
  // has to come first.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::u32string out;
  for (int64_t p : found) {
    if (!out.empty()) out.push_back(U',');
    out += decimal_text(p);
  }
  return out;
}

PageSet answer_numbers(std::u32string_view answer) {
  return read_answer(answer, [](const std::u32string& line) { print_line(u32_to_utf8(line)); });
}

int64_t count_numbers(const PageSet& numbers) {
  int64_t n = 0;
  for (const PageInterval& iv : numbers.intervals()) {
    // Both ends count: 1-3 and 5 give 3 + 1 = 4.
    n += iv.last - iv.first + 1;
    // Later intervals are left out once the sum passes 2^40, so a result above that is a lower
    // bound, not an exact count.
    if (n > (int64_t{1} << 40)) break;
  }
  return n;
}

std::vector<std::u32string> answered_texts(std::u32string_view chunk, const PageSet& numbers) {
  std::vector<std::u32string> out;
  // The pattern needs at least one character of text, so an empty cell is never returned.
  for (const Regex::Match& m : element_pattern().find_all(chunk)) {
    int64_t id = 0;
    if (canonical_id(m.group(chunk, 1), id) && numbers.contains(id)) out.emplace_back(m.group(chunk, 2));
  }
  return out;
}

}  // namespace vexto::page
