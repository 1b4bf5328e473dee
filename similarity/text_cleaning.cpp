#include "similarity/text_cleaning.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/fork_safe.h"
#include "core/host_signals.h"
#include "core/host_text.h"
#include "core/regex.h"

namespace vexto::similarity {
namespace {

// Patterns are literals of this file, each compiled once; a compiled Regex
// may be used by many threads at once. Never freed: a host thread may still
// be cleaning text while the process exits.
vexto::Mutex g_re_mutex;  // made at load: see core/fork_safe.h

const Regex& re(const char* pattern, uint32_t flags = Regex::kNone) {
  static vexto::Mutex& mutex = g_re_mutex;
  static auto* cache = new std::map<std::pair<const char*, uint32_t>, Regex>;
  std::lock_guard lock(mutex);
  auto it = cache->find({pattern, flags});
  if (it == cache->end()) it = cache->emplace(std::pair(pattern, flags), Regex(std::string_view(pattern), flags)).first;
  return it->second;
}

// One pass of a pattern over the whole document: Ctrl-C is looked for
// before it.
std::u32string sub(const char* pattern, std::u32string_view replacement, const std::u32string& text,
                   size_t count = 0, uint32_t flags = Regex::kNone) {
  poll_host_signals();
  return re(pattern, flags).sub(text, replacement, count);
}

// The same for a pattern whose every match ends with `last`: the text after
// the last `last` cannot hold a match, and left out it cannot send a match
// attempt to the end of the text from every place where one begins.
std::u32string sub_ending_in(const char* pattern, char32_t last, const std::u32string& text) {
  const size_t end = text.rfind(last);
  if (end == std::u32string::npos) return text;
  poll_host_signals();
  std::u32string out = re(pattern).sub(std::u32string_view(text).substr(0, end + 1), U"");
  return out.append(text, end + 1, std::u32string::npos);
}

std::u32string replace_plain(const std::u32string& text, std::u32string_view what, std::u32string_view with) {
  std::u32string out;
  size_t from = 0;
  for (size_t at = text.find(what); at != std::u32string::npos; at = text.find(what, from)) {
    out.append(text, from, at - from);
    out.append(with);
    from = at + what.size();
  }
  out.append(text, from, std::u32string::npos);
  return out;
}

// The steps below that the patterns state as "repeat until none is left",
// or whose patterns backtrack through runs of dots, spaces or lines, are
// read by hand in one pass (or in passes that each read only what changed),
// giving the same text.
bool space(char32_t c) { return is_host_space(c); }
bool digit(char32_t c) { return decimal_digit_value(c) >= 0; }

// Every "Page " of the text, in order (they cannot overlap).
std::vector<size_t> page_words(const std::u32string& text) {
  std::vector<size_t> at;
  for (size_t p = text.find(U"Page "); p != std::u32string::npos; p = text.find(U"Page ", p + 5)) at.push_back(p);
  return at;
}

// The text with, for each (begin, end) of `cuts` (in order, disjoint),
// text[begin, end) replaced by a line feed.
std::u32string with_cuts(const std::u32string& text, const std::vector<std::pair<size_t, size_t>>& cuts) {
  std::u32string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (auto [begin, end] : cuts) {
    out.append(text, copied, begin - copied).push_back(U'\n');
    copied = end;
  }
  return out.append(text, copied, std::u32string::npos);
}

// The first "[\.]{6,}\s*\d+\n(Page \d+)" at or after `from`: where its
// group starts and where the match ends. The dots are a whole run (a
// shorter one leaves a dot where \s or \d must follow), so one look past
// each run of six or more settles it.
std::optional<std::pair<size_t, size_t>> contents_entry(const std::u32string& t, size_t from) {
  const size_t n = t.size();
  for (size_t i = from; i < n;) {
    if (t[i] != U'.') {
      ++i;
      continue;
    }
    size_t r = i;
    while (r < n && t[r] == U'.') ++r;
    if (r - i >= 6) {
      size_t d = r;
      while (d < n && space(t[d])) ++d;
      const size_t digits = d;
      while (d < n && digit(t[d])) ++d;
      if (d > digits && d < n && t[d] == U'\n' && t.compare(d + 1, 5, U"Page ") == 0) {
        size_t e = d + 6;
        while (e < n && digit(t[e])) ++e;
        if (e > d + 6) return std::pair(d + 1, e);
      }
    }
    i = r;
  }
  return std::nullopt;
}

bool space_or_hyphen(char32_t c) { return c == U'-' || space(c); }

// Until none is left, "\n[\s\-]*\d+[\s\-]*\n\s*Page " replaced by a line
// feed and "Page ". A match holds no letter, so each "Page " is eroded on
// its own: each pass takes, from the text before it, the one run of digits
// nearest to it with the spaces and hyphens around it, from the first line
// feed before the run (after the run a line feed must follow the last
// hyphen; once a pass has left its line feed there, always). The next pass
// looks before that line feed, so the text is read back once.
std::u32string drop_page_number_lines(const std::u32string& t) {
  std::vector<std::pair<size_t, size_t>> cuts;
  size_t lo = 0;
  for (size_t p : page_words(t)) {
    poll_host_signals();
    size_t end = p, cut = std::u32string::npos;
    for (bool joined = false;; joined = true) {
      size_t j = end;
      while (j > lo && space_or_hyphen(t[j - 1])) --j;
      if (j == lo || !digit(t[j - 1])) break;
      if (!joined) {
        bool line_feed = false;
        for (size_t k = end; k > j && t[k - 1] != U'-'; --k) {
          if (t[k - 1] == U'\n') {
            line_feed = true;
            break;
          }
        }
        if (!line_feed) break;
      }
      size_t a = j;
      while (a > lo && digit(t[a - 1])) --a;
      size_t k = a;
      while (k > lo && space_or_hyphen(t[k - 1])) --k;
      while (k < a && t[k] != U'\n') ++k;
      if (k == a) break;
      end = cut = k;
    }
    if (cut != std::u32string::npos) cuts.emplace_back(cut, p);
    lo = p + 5;
  }
  return cuts.empty() ? t : with_cuts(t, cuts);
}

// Where "\n\s*第\s*\d+\s*页.*?\n\s*Page " ending at a "Page " begins, when
// the text before that "Page " is t[lo, end) followed by a line feed if
// `joined`; npos for none. The line feed after 页 is the first after it and
// only spaces follow it, so 页 stands on the line before the spaces that end
// the text, and at most one 页 of that line has 第 and a number before it
// at a line's start.
size_t footer_start(const std::u32string& t, size_t lo, size_t end, bool joined) {
  size_t z = end;
  while (z > lo && space(t[z - 1])) --z;
  bool line_feed = joined;
  for (size_t k = z; k < end && !line_feed; ++k) line_feed = t[k] == U'\n';
  if (!line_feed) return std::u32string::npos;
  size_t line = z;
  while (line > lo && t[line - 1] != U'\n') --line;
  for (size_t y = z; y-- > line;) {
    if (t[y] != U'页') continue;
    size_t k = y;
    while (k > lo && space(t[k - 1])) --k;
    const size_t digits_end = k;
    while (k > lo && digit(t[k - 1])) --k;
    if (k == digits_end) continue;
    while (k > lo && space(t[k - 1])) --k;
    if (k == lo || t[k - 1] != U'第') continue;
    const size_t di = k - 1;
    size_t s = di;
    while (s > lo && space(t[s - 1])) --s;
    while (s < di && t[s] != U'\n') ++s;
    if (s < di) return s;
  }
  return std::u32string::npos;
}

// Until none is left, "\n\s*第\s*\d+\s*页.*?\n\s*Page " replaced by a line
// feed and "Page ". A match cannot hold a "Page " that a line feed and
// spaces precede, so the matches of a pass end at distinct "Page "s and
// never reach back past one matched before; a later pass can only match
// again before a "Page " that the pass before matched (its new line feed),
// and it reads the text before that line feed, which it removes or leaves
// for good.
std::u32string drop_footer_lines(const std::u32string& t) {
  struct Cut {
    size_t lo, begin, page;
  };
  std::vector<Cut> cuts;
  size_t lo = 0;
  for (size_t p : page_words(t)) {
    poll_host_signals();
    if (size_t s = footer_start(t, lo, p, false); s != std::u32string::npos) {
      cuts.push_back({lo, s, p});
      lo = p + 5;
    }
  }
  std::vector<size_t> active(cuts.size());
  for (size_t i = 0; i < active.size(); ++i) active[i] = i;
  while (!active.empty()) {
    poll_host_signals();
    size_t kept = 0;
    for (size_t i : active) {
      Cut& cut = cuts[i];
      if (size_t s = footer_start(t, cut.lo, cut.begin, true); s != std::u32string::npos) {
        cut.begin = s;
        active[kept++] = i;
      }
    }
    active.resize(kept);
  }
  std::vector<std::pair<size_t, size_t>> spans;
  spans.reserve(cuts.size());
  for (const Cut& cut : cuts) spans.emplace_back(cut.begin, cut.page);
  return cuts.empty() ? t : with_cuts(t, spans);
}

// The lines of a text, split at its line feeds, for the steps that delete
// whole lines: which are still there and, for each, the nearest kept lines
// that are not blank (union-find with path halving, near constant time).
class Lines {
 public:
  explicit Lines(const std::u32string& text) : text_(text) {
    for (size_t begin = 0;;) {
      const size_t end = text.find(U'\n', begin);
      bounds_.emplace_back(begin, end == std::u32string::npos ? text.size() : end);
      if (end == std::u32string::npos) break;
      begin = end + 1;
    }
    const size_t n = bounds_.size();
    next_.resize(n);
    prev_.resize(n);
    right_.resize(n + 1);
    left_.resize(n + 1);
    for (size_t i = 0; i < n; ++i) {
      next_[i] = i + 1;
      prev_[i] = i == 0 ? kNone : i - 1;
      right_[i] = blank(i) ? i + 1 : i;
      left_[i + 1] = blank(i) ? i : i + 1;
    }
    right_[n] = n;
    left_[0] = 0;
    alive_.assign(n, true);
  }

  size_t count() const { return bounds_.size(); }
  std::u32string_view line(size_t i) const {
    return std::u32string_view(text_).substr(bounds_[i].first, bounds_[i].second - bounds_[i].first);
  }
  bool alive(size_t i) const { return alive_[i]; }
  // Whether a line feed ends line i.
  bool ended(size_t i) const { return i + 1 < count(); }
  bool blank(size_t i) const {
    for (char32_t c : line(i))
      if (!space(c)) return false;
    return true;
  }
  size_t next_alive(size_t i) const { return next_[i]; }
  // The first kept line at or after i that is not blank (count() for none).
  size_t filled_from(size_t i) { return find(right_, i); }
  // The last kept line at or before i that is not blank (kNone for none).
  size_t filled_upto(size_t i) { return find(left_, i + 1) - 1; }

  void erase(size_t i) {
    alive_[i] = false;
    if (prev_[i] != kNone) next_[prev_[i]] = next_[i];
    if (next_[i] < count()) prev_[next_[i]] = prev_[i];
    right_[i] = i + 1;
    left_[i + 1] = i;
  }

  std::u32string joined() const {
    std::u32string out;
    out.reserve(text_.size());
    for (size_t i = 0; i < count(); i = next_[i]) {
      if (i) out.push_back(U'\n');
      out.append(line(i));
    }
    return out;
  }

  static constexpr size_t kNone = std::u32string::npos;

 private:
  static size_t find(std::vector<size_t>& parent, size_t i) {
    while (parent[i] != i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  }

  const std::u32string& text_;
  std::vector<std::pair<size_t, size_t>> bounds_;
  std::vector<size_t> next_, prev_, right_, left_;
  std::vector<bool> alive_;
};

// A contents line: one whose last dot run has six or more dots, with after
// it only spaces (kDotsEnd) or spaces and a number (kDotsNumber). Greedy .*
// in "\n.*[\.]{6,}" can only end before the last dot run of a line, as the
// rest of a matching line holds no dot.
enum class Tail { kNone, kDotsEnd, kDotsNumber };

Tail contents_tail(std::u32string_view line) {
  size_t k = line.size();
  while (k > 0 && digit(line[k - 1])) --k;
  const bool number = k < line.size();
  while (k > 0 && space(line[k - 1])) --k;
  size_t dots = 0;
  while (k > 0 && line[k - 1] == U'.') --k, ++dots;
  if (dots < 6) return Tail::kNone;
  return number ? Tail::kDotsNumber : Tail::kDotsEnd;
}

// A line of spaces and a number only.
bool number_line(std::u32string_view line) {
  size_t k = line.size();
  while (k > 0 && digit(line[k - 1])) --k;
  if (k == line.size()) return false;
  while (k > 0 && space(line[k - 1])) --k;
  return k == 0;
}

// Runs "until none is left" of a pattern whose every match is a line
// feed and whole lines ending in a line feed, replaced by a line feed.
// `match(lines, l)` gives, for a match from the line feed before line l,
// the last line it takes. A pass takes the matches left to right; the line
// after one (its line feed taken) cannot open a match in the same pass. A
// match can only appear where a line was removed: at the line after it,
// or at the nearest line above it that is not blank (the only line whose
// match can run on through blank lines into it). Each pass looks at those.
template <class Match>
std::u32string drop_lines_until_gone(const std::u32string& text, Match match) {
  // Every match holds a line with six dots or more; at first only a line
  // that ends in them (and spaces or a number) can open one.
  if (text.find(U"......") == std::u32string::npos) return text;
  Lines lines(text);
  std::vector<size_t> candidates;
  for (size_t l = 1; l < lines.count(); ++l) {
    if (contents_tail(lines.line(l)) != Tail::kNone) candidates.push_back(l);
  }
  std::vector<size_t> next;
  bool changed = false;
  while (!candidates.empty()) {
    poll_host_signals();
    next.clear();
    size_t blocked = Lines::kNone;
    for (size_t l : candidates) {
      if (!lines.alive(l) || l == blocked) continue;
      const size_t last = match(lines, l);
      if (last == Lines::kNone) continue;
      changed = true;
      const size_t above = lines.filled_upto(l - 1);
      const size_t after = lines.next_alive(last);
      for (size_t i = l; i != after; i = lines.next_alive(i)) lines.erase(i);
      blocked = after;
      if (above != Lines::kNone && above > 0) next.push_back(above);
      if (after < lines.count()) next.push_back(after);
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    candidates.swap(next);
  }
  return changed ? lines.joined() : text;
}

// "\n.*[\.]{6,}\s*\d+\n" until none is left: a contents line with its page
// number, or one ending in dots whose number stands alone on a later line
// after blank lines.
std::u32string drop_contents_entries(const std::u32string& text) {
  return drop_lines_until_gone(text, [](Lines& lines, size_t l) {
    const Tail tail = contents_tail(lines.line(l));
    if (tail == Tail::kDotsNumber) return lines.ended(l) ? l : Lines::kNone;
    if (tail != Tail::kDotsEnd) return Lines::kNone;
    const size_t number = lines.filled_from(l + 1);
    return number < lines.count() && lines.ended(number) && number_line(lines.line(number)) ? number : Lines::kNone;
  });
}

// "\n.*[\.]{6,}\s*\nPage " until none is left: a line ending in dots and
// the blank lines after it, directly above a line that begins "Page ".
std::u32string drop_dotted_lines_above_markers(const std::u32string& text) {
  return drop_lines_until_gone(text, [](Lines& lines, size_t l) {
    if (contents_tail(lines.line(l)) != Tail::kDotsEnd) return Lines::kNone;
    const size_t marker = lines.filled_from(l + 1);
    if (marker == lines.count() || lines.line(marker).substr(0, 5) != U"Page ") return Lines::kNone;
    size_t last = l;
    while (lines.next_alive(last) != marker) last = lines.next_alive(last);
    return last;
  });
}

// Deletes from the first "Page 0", line feed, "目录", line feed up to the
// first dot-leader entry (six or more dots, a page number, a line feed) that a
// page marker directly follows, the marker kept: the first match of
// "Page 0\n目录\n[\s\S]+?[\.]{6,}\s*\d+\n(Page \d+)". The lazy run takes at
// least one character, so the entry is searched from one past the heading;
// a later heading cannot have an entry where the first has none.
std::u32string remove_first_contents_page(std::u32string text) {
  static constexpr std::u32string_view kHeading = U"Page 0\n目录\n";
  const size_t heading = text.find(kHeading);
  if (heading == std::u32string::npos) return text;
  poll_host_signals();
  auto entry = contents_entry(text, heading + kHeading.size() + 1);
  if (!entry) return text;
  return text.substr(0, heading).append(text, entry->first, std::u32string::npos);
}

// A page-number line or a 第 n 页 footer just before a page marker.
std::u32string remove_page_number_lines(const std::u32string& text) {
  return drop_footer_lines(drop_page_number_lines(text));
}

// Table cells holding only None, written in markdown or HTML.
std::u32string empty_none_cells(std::u32string text) {
  text = sub("\\|\\s*None\\s*\\|", U"| |", text);
  return sub("\\>\\s*None\\s*\\<", U"><", text);
}

bool kept_character(char32_t c) {
  static constexpr std::u32string_view kPunctuation = U",.!?;:#\"()\\/[]<>'+-_=，。！？；：、（）《》【】";
  if (c >= 0x4E00 && c <= 0x9FA5) return true;
  if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) return true;
  return is_host_space(c) || kPunctuation.find(c) != std::u32string_view::npos;
}

// Runs of seven or more dots cut to six, runs of line feeds to one ("\n\n"
// replaced until none is left), then the characters outside the kept set
// dropped.
std::u32string finish(const std::u32string& text) {
  poll_host_signals();
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t c = text[i];
    if (c == U'.' || c == U'\n') {
      size_t run = i;
      while (run < text.size() && text[run] == c) ++run;
      out.append(c == U'\n' ? 1 : std::min<size_t>(run - i, 6), c);
      i = run;
    } else {
      if (kept_character(c)) out.push_back(c);
      ++i;
    }
  }
  return out;
}

const char* const kTableTags = "<[/]*(tbody|div|table|td|tr|ocr|sign|seal)[^>]*>";

}  // namespace

std::u32string clean_document(std::u32string text, bool drop_contents_lines,
                              const std::function<void(double seconds)>& report_seconds) {
  text = replace_plain(text, U"\nPage 0\n", U"");
  if (auto contents = re("\\nPage \\d\\n\\s*目\\s*录\\s*").search(text))
    text.replace(0, static_cast<size_t>(contents->end()), U"Page 0\n目录\n");
  text = remove_first_contents_page(std::move(text));
  auto stage_start = std::chrono::system_clock::now();
  report_seconds(std::chrono::duration<double>(std::chrono::system_clock::now() - stage_start).count());
  text = remove_page_number_lines(std::move(text));
  if (drop_contents_lines) {
    text = drop_contents_entries(text);
    text = drop_dotted_lines_above_markers(text);
  }
  text = empty_none_cells(std::move(text));
  text = sub("^#{1,6}\\s+", U"", text, 0, Regex::kMultiline);
  text = sub("\\n#{1,6}\\s+", U"\n", text);
  text = sub("(?<![a-zA-Z])None(?![a-zA-Z])", U"", text);
  return finish(text);
}

std::u32string clean_whitelist(std::u32string text) {
  text = sub_ending_in(kTableTags, U'>', text);
  text = replace_plain(text, U"\nPage 0\n", U"");
  text = remove_page_number_lines(std::move(text));
  text = empty_none_cells(std::move(text));
  return finish(text);
}

std::u32string strip_image_and_table_markup(std::u32string text) {
  text = sub_ending_in("<img[^>]*/?>", U'>', text);
  text = sub_ending_in("</?img[^>]*>", U'>', text);
  text = sub_ending_in("\\.(jpg|png|gif|jpeg)\\\\\"?\\s*alt\\\\?=\"[^\"]*\"", U'"', text);
  text = sub("src\\s*=\\s*[\"\\'][^\"\\']*[\"\\']", U"", text);
  return sub_ending_in(kTableTags, U'>', text);
}

namespace {

std::vector<std::u32string_view> split_lines(std::u32string_view text) {
  std::vector<std::u32string_view> lines;
  for (size_t begin = 0;;) {
    size_t end = text.find(U'\n', begin);
    lines.push_back(text.substr(begin, end == std::u32string_view::npos ? std::u32string_view::npos : end - begin));
    if (end == std::u32string_view::npos) return lines;
    begin = end + 1;
  }
}

bool starts_with_marker(std::u32string_view trimmed) { return re("Page \\d+").match(trimmed).has_value(); }

}  // namespace

std::u32string remove_page_headers_footers(std::u32string_view text) {
  auto markers = re("(Page \\d+)").find_all(text);
  if (markers.empty()) return std::u32string(text);
  std::vector<std::u32string_view> pages;
  for (size_t k = 0; k < markers.size(); ++k) {
    size_t end = k + 1 < markers.size() ? markers[k + 1].start() : text.size();
    pages.push_back(text.substr(markers[k].start(), end - markers[k].start()));
  }
  std::map<std::u32string_view, size_t> counts;
  // A page may be most of the text: Ctrl-C is looked for line by line.
  for (std::u32string_view page : pages) {
    std::set<std::u32string_view> distinct;
    for (std::u32string_view line : split_lines(page)) {
      poll_host_signals();
      if (!distinct.insert(line).second) continue;
      std::u32string_view trimmed = host_strip(line);
      if (!trimmed.empty() && !starts_with_marker(trimmed)) ++counts[trimmed];
    }
  }
  const double threshold = static_cast<double>(pages.size()) * 0.8;
  std::u32string out;
  for (size_t p = 0; p < pages.size(); ++p) {
    if (p > 0) out.push_back(U'\n');
    bool marker_seen = false, first = true;
    for (std::u32string_view line : split_lines(pages[p])) {
      poll_host_signals();
      std::u32string_view trimmed = host_strip(line);
      bool is_marker = !marker_seen && starts_with_marker(trimmed);
      marker_seen = marker_seen || is_marker;
      auto count = counts.find(trimmed);
      if (!is_marker && !trimmed.empty() && count != counts.end() && static_cast<double>(count->second) >= threshold)
        continue;
      if (!first) out.push_back(U'\n');
      out.append(line);
      first = false;
    }
  }
  return out;
}

}  // namespace vexto::similarity
