/*
 * Judges a passage by what is left after marks and filler are removed, and by how much of it is
 * dot runs. The quality test goes from cheap rejections to a full clean-up, and the first failing
 * check decides. Both tests just read their input, and their fixed patterns are compiled once and
 * kept.
 */
#include "similarity/match_quality.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/host_signals.h"
#include "core/host_text.h"
#include "core/regex.h"

namespace vexto::similarity {
namespace {

std::u32string remove_all(const Regex& pattern, std::u32string_view text) {
  return pattern.sub(text, std::u32string_view());
}

size_t count_of(std::u32string_view text, std::u32string_view word) {
  size_t count = 0;
  // Counts without overlap. `word` must not be empty, or the search position would not advance.
  for (size_t at = text.find(word); at != std::u32string_view::npos; at = text.find(word, at + word.size())) ++count;
  return count;
}

constexpr std::u32string_view kPunctuation = U",.!?;:，。！？；：()（）";

}  // namespace

bool is_quality_match(std::u32string_view content, int64_t min_real_length) {
  static const Regex spaces(std::string_view("\\s+")), none(std::string_view("None"));
  static const Regex title_marks(std::string_view("^#+\\s*")), heading_marks(std::string_view("#+\\s*"));
  static const Regex rules(std::string_view("[\\*\\_\\-\\=]{2,}"));
  std::u32string_view stripped = host_strip(content);
  if (stripped.empty()) return false;
  if (stripped.find(U"NoneNone") != std::u32string_view::npos) return false;
  // Rejects passages that are mostly empty cells: "None a None b" leaves "ab", 2 characters, under
  // the 10 required.
  if (count_of(stripped, U"None") >= 2 && remove_all(spaces, remove_all(none, stripped)).size() < 10) return false;

  std::u32string_view only_line;
  size_t lines = 0, seen = 0;
  // Running up to begin == size is safe for substr, and the missing last newline is handled by the
  // min, which makes the final step end the loop.
  for (size_t begin = 0; begin <= stripped.size();) {
    if ((seen++ & 0xFFF) == 0) poll_host_signals();  // a long text has many lines
    size_t end = std::min(stripped.find(U'\n', begin), stripped.size());
    std::u32string_view line = host_strip(stripped.substr(begin, end - begin));
    if (!line.empty()) {
      ++lines;
      only_line = line;
    }
    begin = end + 1;
  }
  // A lone heading needs 15 characters after its marks: "## Intro" leaves 5 and is rejected.
  if (lines == 1 && only_line.substr(0, 2) == U"##" && remove_all(title_marks, only_line).size() < 15) return false;

  // Applied from the inside out: heading marks, rules, "None", then whitespace. This heading
  // pattern is not anchored, so it also removes marks in mid-text.
  std::u32string clean = remove_all(spaces, remove_all(none, remove_all(rules, remove_all(heading_marks, stripped))));
  if (static_cast<int64_t>(clean.size()) < min_real_length) return false;
  size_t punctuation = std::count_if(clean.begin(), clean.end(),
                                     [](char32_t c) { return kPunctuation.find(c) != std::u32string_view::npos; });
  // Exactly half punctuation still passes. The empty check guards the division when
  // `min_real_length` is 0 or less.
  if (!clean.empty() && static_cast<double>(punctuation) / static_cast<double>(clean.size()) > 0.5) return false;
  return true;
}

bool is_likely_table_of_contents(std::u32string_view text, int64_t min_dots) {
  static const Regex usual(std::string_view("\\.{4,}"));
  std::optional<Regex> other;
  // Another minimum needs its own pattern, compiled on each call.
  if (min_dots != 4) other.emplace(std::string("\\.{") + std::to_string(min_dots) + ",}");
  const Regex& dots = other ? *other : usual;
  if (!dots.search(text)) return false;
  if (text.size() <= 200) return true;
  size_t dot_count = 0;
  // Counts dots in long enough runs, not single full stops: a text of 400 characters needs 20 such
  // dots.
  for (const auto& m : dots.find_all(text)) dot_count += static_cast<size_t>(m.end() - m.start());
  return static_cast<double>(dot_count) / static_cast<double>(text.size()) >= 0.05;
}

}  // namespace vexto::similarity
