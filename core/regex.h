// Regular expressions with the host's meaning of \s and \d, over code points.
//
// PCRE2 (32-bit units, UTF + UCP, JIT). Patterns use the host's syntax for
// what the system writes; \s also matches U+001C..U+001F as the host's does,
// \d is every Unicode decimal digit. Positions are code-point offsets. A
// compiled Regex is immutable and may be used from many threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexto {

class Regex {
 public:
  enum Flags : uint32_t { kNone = 0, kIgnoreCase = 1, kMultiline = 2, kDotAll = 4 };

  // Throws std::invalid_argument with PCRE2's message for a bad pattern.
  explicit Regex(std::u32string_view pattern, uint32_t flags = kNone);
  explicit Regex(std::string_view utf8_pattern, uint32_t flags = kNone);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  struct Match {
    // [start, end) of group 0 and of each group; -1 for a group that did
    // not take part.
    std::vector<std::pair<long, long>> spans;
    long start() const { return spans[0].first; }
    long end() const { return spans[0].second; }
    std::u32string_view group(std::u32string_view text, size_t i = 0) const {
      if (spans[i].first < 0) return {};
      return text.substr(static_cast<size_t>(spans[i].first), static_cast<size_t>(spans[i].second - spans[i].first));
    }
  };

  // First match at or after `pos` (re.search).
  std::optional<Match> search(std::u32string_view text, size_t pos = 0) const;
  // search() for patterns built from outside text: gives up after
  // `match_limit` match steps or `depth_limit` backtracking depth and then
  // returns std::nullopt with *limit_hit set.
  std::optional<Match> search_bounded(std::u32string_view text, uint32_t match_limit, uint32_t depth_limit,
                                      bool* limit_hit) const;
  // Match anchored at `pos` (re.match).
  std::optional<Match> match(std::u32string_view text, size_t pos = 0) const;
  // Match of the whole text (re.fullmatch).
  std::optional<Match> fullmatch(std::u32string_view text) const;
  // Every non-overlapping match, with the host's rules for empty matches
  // (re.finditer). Polls the host's signals between matches
  // (poll_host_signals), as do sub() and split(), which use it.
  std::vector<Match> find_all(std::u32string_view text) const;
  // re.sub with a replacement function; count 0 replaces all.
  std::u32string sub(std::u32string_view text, const std::function<std::u32string(const Match&)>& replace,
                     size_t count = 0) const;
  // re.sub with a template: \1..\99, \g<N> and the usual escapes.
  std::u32string sub(std::u32string_view text, std::u32string_view replacement, size_t count = 0) const;
  // re.split (captured groups are included, as the host does; a group that
  // did not take part gives an empty string where the host gives None).
  std::vector<std::u32string> split(std::u32string_view text, size_t maxsplit = 0) const;

  size_t group_count() const;

 private:
  std::optional<Match> run(std::u32string_view text, size_t pos, uint32_t options) const;
  void* code_ = nullptr;  // pcre2_code_32*
  size_t groups_ = 0;
};

// The host's str.isspace() (what \s matches).
bool is_host_space(char32_t c);

}  // namespace vexto
