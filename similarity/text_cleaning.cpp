#include "similarity/text_cleaning.h"

#include <chrono>
#include <map>
#include <mutex>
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

// Each pass runs over the whole document: Ctrl-C is looked for before it.
std::u32string sub(const char* pattern, std::u32string_view replacement, const std::u32string& text,
                   size_t count = 0, uint32_t flags = Regex::kNone) {
  poll_host_signals();
  return re(pattern, flags).sub(text, replacement, count);
}

// Replaces every match until none is left.
std::u32string sub_until_gone(const char* pattern, std::u32string_view replacement, std::u32string text) {
  const Regex& regex = re(pattern);
  for (;;) {
    poll_host_signals();
    if (!regex.search(text)) return text;
    text = sub(pattern, replacement, text);
  }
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

// Deletes from the first "Page 0", line feed, "目录", line feed up to the
// first dot-leader entry (six or more dots, a page number, a line feed) that a
// page marker directly follows, the marker kept. As one lazy pattern,
// "Page 0\n目录\n[\s\S]+?" followed by the entry, a single match attempt
// runs through the whole rest of the text when no entry has a marker after
// it. Found in two searches instead, with the same result: the entry is
// searched from one character past the first heading (the lazy run takes at
// least one), and a later heading cannot have an entry where the first has
// none.
std::u32string remove_first_contents_page(std::u32string text) {
  static constexpr std::u32string_view kHeading = U"Page 0\n目录\n";
  const size_t heading = text.find(kHeading);
  if (heading == std::u32string::npos) return text;
  poll_host_signals();
  auto entry = re("[\\.]{6,}\\s*\\d+\\n(Page \\d+)").search(text, heading + kHeading.size() + 1);
  if (!entry) return text;
  return text.substr(0, heading).append(entry->group(text, 1)).append(text, static_cast<size_t>(entry->end()));
}

// A page-number line or a 第 n 页 footer just before a page marker.
std::u32string remove_page_number_lines(std::u32string text) {
  text = sub_until_gone("\\n[\\s\\-]*\\d+[\\s\\-]*\\n\\s*Page ", U"\nPage ", std::move(text));
  return sub_until_gone("\\n\\s*第\\s*\\d+\\s*页.*?\\n\\s*Page ", U"\nPage ", std::move(text));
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

// Long dot runs cut to six, blank lines joined, other characters dropped.
std::u32string finish(std::u32string text) {
  text = sub("[\\.]{7,}", U"......", text);
  text = sub_until_gone("\\n\\n", U"\n", std::move(text));
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text)
    if (kept_character(c)) out.push_back(c);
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
    text = sub_until_gone("\\n.*[\\.]{6,}\\s*\\d+\\n", U"\n", std::move(text));
    text = sub_until_gone("\\n.*[\\.]{6,}\\s*\\nPage ", U"\nPage ", std::move(text));
  }
  text = empty_none_cells(std::move(text));
  text = sub("^#{1,6}\\s+", U"", text, 0, Regex::kMultiline);
  text = sub("\\n#{1,6}\\s+", U"\n", text);
  text = sub("(?<![a-zA-Z])None(?![a-zA-Z])", U"", text);
  return finish(std::move(text));
}

std::u32string clean_whitelist(std::u32string text) {
  text = sub(kTableTags, U"", text);
  text = replace_plain(text, U"\nPage 0\n", U"");
  text = remove_page_number_lines(std::move(text));
  text = empty_none_cells(std::move(text));
  return finish(std::move(text));
}

std::u32string strip_image_and_table_markup(std::u32string text) {
  for (const char* pattern : {"<img[^>]*/?>", "</?img[^>]*>", "\\.(jpg|png|gif|jpeg)\\\\\"?\\s*alt\\\\?=\"[^\"]*\"",
                              "src\\s*=\\s*[\"\\'][^\"\\']*[\"\\']", kTableTags})
    text = sub(pattern, U"", text);
  return text;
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
