/*
 * Cuts out of a match the text it shares with a whitelist and returns what remains. The index is
 * built once and keeps, for each seed of the compacted whitelist, where it first occurs. For one
 * match, the seeds the whitelist holds are grown into ranges, the ranges are merged, and the gaps
 * between them are the answer. Seeds are compared in compacted characters, while ranges and
 * segments count characters of the original content.
 */
#include "similarity/whitelist.h"

#include <algorithm>
#include <functional>

#include "core/host_signals.h"
#include "core/regex.h"
#include "similarity/extension.h"

namespace vexto::similarity {

// compact_ is built from text_, so text_ must stay declared before it; the keys of first_ point
// into compact_.chars, which must not change afterwards.
WhitelistIndex::WhitelistIndex(std::u32string text, int32_t seed_length)
    : text_(std::move(text)), compact_(make_compact(text_)), seed_length_(seed_length) {
  std::u32string_view chars = compact_.chars;
  first_.reserve(chars.size());
  for (int64_t pos = 0; pos + seed_length <= static_cast<int64_t>(chars.size()); ++pos) {
    if ((pos & 0xFFF) == 0) poll_host_signals();  // a long whitelist takes seconds
    // try_emplace keeps an entry already there, so the first occurrence wins: compacted "abcabc"
    // with seed length 3 stores abc at 0, and the abc at 3 changes nothing.
    first_.try_emplace(chars.substr(pos, seed_length), static_cast<int32_t>(pos));
  }
}

std::optional<SeedSpan> WhitelistIndex::first_span(std::u32string_view seed) const {
  auto it = first_.find(seed);
  if (it == first_.end()) return std::nullopt;
  return seed_span(compact_.offsets, it->second, static_cast<int32_t>(seed.size()));
}

namespace {

bool blank(std::u32string_view text) { return std::all_of(text.begin(), text.end(), is_host_space); }

std::vector<Segment> whole_unless_blank(std::u32string_view content) {
  if (blank(content)) return {};
  return {{0, static_cast<int64_t>(content.size())}};
}

bool occurs_in(std::u32string_view needle, std::u32string_view haystack) {
  return std::search(haystack.begin(), haystack.end(),
                     std::boyer_moore_horspool_searcher(needle.begin(), needle.end())) != haystack.end();
}

constexpr size_t kMaxSeeds = 50;

}  // namespace

std::vector<Segment> whitelist_segments(std::u32string_view content, const WhitelistSource* whitelist,
                                        int32_t seed_length) {
  if (whitelist == nullptr || whitelist->text().empty()) return whole_unless_blank(content);
  const int64_t size = static_cast<int64_t>(content.size());
  CompactText compact = make_compact(content);
  std::u32string_view chars = compact.chars;

  // Seeds of the match in order of first appearance, and which the
  // whitelist holds. A match with a seed that a whitelist holding all its
  // seeds lacks is no substring of it, which spares the search below.
  std::vector<std::pair<std::u32string_view, int32_t>> common;
  bool may_occur = true;
  {
    std::unordered_map<std::u32string_view, bool, SeedHash> seen;
    seen.reserve(chars.size());
    for (int64_t pos = 0; pos + seed_length <= static_cast<int64_t>(chars.size()); ++pos) {
      if ((pos & 0xFFF) == 0) poll_host_signals();
      std::u32string_view seed = chars.substr(pos, seed_length);
      // A repeated seed is taken once, at its first place, so repeats do not use up the kMaxSeeds
      // allowance.
      if (!seen.try_emplace(seed, true).second) continue;
      if (whitelist->has_seed(seed))
        common.emplace_back(seed, static_cast<int32_t>(pos));
      else
        may_occur = false;
    }
  }
  // Without full seed knowledge a missing seed proves nothing, so the search has to run.
  if (!whitelist->holds_all_seeds(seed_length)) may_occur = true;
  if (size >= seed_length && may_occur && occurs_in(content, whitelist->text())) return {};
  if (common.empty()) return whole_unless_blank(content);

  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (size_t i = 0; i < std::min(kMaxSeeds, common.size()); ++i) {
    auto [seed, compact_pos] = common[i];
    std::optional<SeedSpan> in_whitelist = whitelist->first_span(seed);
    if (!in_whitelist) continue;
    SeedSpan in_match = seed_span(compact.offsets, compact_pos, seed_length);
    // Only the seed's start is tested, against half-open ranges: after [10,30) a seed at 29 is
    // skipped and one at 30 is extended. Skipped seeds still count towards kMaxSeeds.
    bool covered = std::any_of(ranges.begin(), ranges.end(),
                               [&](const auto& r) { return r.first <= in_match.start && in_match.start < r.second; });
    if (covered) continue;
    Extension e = extend_seed(content, whitelist->text(), in_match.start, in_whitelist->start, in_match.length,
                              in_whitelist->length);
    ranges.emplace_back(e.start1, e.end1);
    if (e.start1 == 0 && e.end1 == size) return {};
  }
  if (ranges.empty()) return {{0, size}};

  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<int64_t, int64_t>> merged;
  for (const auto& r : ranges) {
    // After the sort a range can only join the last merged one, and touching ranges join too:
    // [0,10), [10,15), [20,30) become [0,15), [20,30).
    if (!merged.empty() && r.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  if (merged.size() == 1 && merged[0] == std::pair<int64_t, int64_t>(0, size)) return {};

  std::vector<Segment> segments;
  int64_t last_end = 0;
  auto keep = [&](int64_t start, int64_t end) {
    if (!blank(content.substr(start, end - start))) segments.push_back({start, end});
  };
  // With size 100 and merged [10,30), [50,100) this keeps [0,10) and [30,50); the tail check adds
  // nothing because last_end is 100.
  for (const auto& [start, end] : merged) {
    if (start > last_end) keep(last_end, start);
    last_end = end;
  }
  if (last_end < size) keep(last_end, size);
  return segments;
}

}  // namespace vexto::similarity
