// Cutting the passages a match shares with a whitelist out of the match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "similarity/seeds.h"

namespace vexto::similarity {

// What the cut needs of a whitelist: its text, whether it holds a seed and
// the text span of the seed's first occurrence.
class WhitelistSource {
 public:
  virtual ~WhitelistSource() = default;
  virtual std::u32string_view text() const = 0;
  virtual bool has_seed(std::u32string_view seed) const = 0;
  // Start and width in text() of the seed's first occurrence, if any.
  virtual std::optional<SeedSpan> first_span(std::u32string_view seed) const = 0;
  // Whether has_seed knows every seed of text() at `seed_length`, so that a
  // match with a seed it lacks cannot occur in text().
  virtual bool holds_all_seeds(int32_t seed_length) const = 0;
};

// A whitelist indexed once for many matches: every seed's first occurrence
// by one hash look-up instead of a search of the whole text.
class WhitelistIndex : public WhitelistSource {
 public:
  WhitelistIndex(std::u32string text, int32_t seed_length);
  WhitelistIndex(const WhitelistIndex&) = delete;  // the index holds views into itself
  WhitelistIndex& operator=(const WhitelistIndex&) = delete;
  std::u32string_view text() const override { return text_; }
  bool has_seed(std::u32string_view seed) const override { return first_.count(seed) != 0; }
  std::optional<SeedSpan> first_span(std::u32string_view seed) const override;
  bool holds_all_seeds(int32_t seed_length) const override { return seed_length == seed_length_; }
  const CompactText& compact() const { return compact_; }
  int32_t seed_length() const { return seed_length_; }

 private:
  std::u32string text_;
  CompactText compact_;
  int32_t seed_length_;
  std::unordered_map<std::u32string_view, int32_t, SeedHash> first_;  // views into compact_.chars
};

// A piece of a match that the whitelist leaves: content[start, end).
struct Segment {
  int64_t start, end;
};

// The non-blank pieces of `content` outside the passages it shares with the
// whitelist (seeds of `seed_length`, at most 50 examined, in order of first
// appearance in `content`). No whitelist: the whole content when not blank.
std::vector<Segment> whitelist_segments(std::u32string_view content, const WhitelistSource* whitelist,
                                        int32_t seed_length);

}  // namespace vexto::similarity
