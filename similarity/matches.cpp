/*
 * Filters, joins and orders match records by their offsets in the two texts. De-duplication and
 * merging work on small native records and return indices or runs that point back to the input, so
 * host bindings and native callers share the same rules and rebuild their own records from them.
 * Callers must therefore keep the input order unchanged until the result has been used.
 */
#include "similarity/matches.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <tuple>
#include <unordered_set>

#include "core/host_signals.h"
#include "core/regex.h"
#include "similarity/sequence_ratio.h"

namespace vexto::similarity {

const char* match_type_name(MatchType type) {
  switch (type) {
    case MatchType::kSeedBased: return "seed_based";
    case MatchType::kFullPage: return "full_page";
    case MatchType::kPartialPage: return "partial_page";
  }
  return "";
}

std::u32string preview(std::u32string_view content) {
  if (content.size() <= 100) return std::u32string(content);
  std::u32string out(content.substr(0, 100));
  out += U"...";
  return out;
}

std::u32string_view slice(std::u32string_view text, int64_t start, int64_t end) {
  const int64_t size = static_cast<int64_t>(text.size());
  // With size 10, -3 becomes 7, -20 becomes 0 and 15 becomes 10.
  auto clamp = [size](int64_t i) { return i < 0 ? std::max<int64_t>(0, i + size) : std::min(i, size); };
  start = clamp(start);
  end = clamp(end);
  // Crossed bounds give an empty view, where substr would get a negative count.
  return end > start ? text.substr(start, end - start) : std::u32string_view();
}

std::vector<size_t> deduplicate(const std::vector<RawMatch>& matches, std::vector<size_t>* order_out) {
  std::vector<size_t> order(matches.size());
  std::iota(order.begin(), order.end(), 0);
  // Longest first, so that a long match wins over the shorter ones it overlaps; stable, so that
  // the earlier of two equal lengths wins.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return matches[a].length > matches[b].length; });
  std::vector<size_t> kept;
  for (size_t index : order) {
    poll_host_signals();  // each match is checked against every kept one
    const RawMatch& m = matches[index];
    bool overlaps = std::any_of(kept.begin(), kept.end(), [&](size_t k) {
      const RawMatch& r = matches[k];
      // Ends are exclusive, so [0, 10) and [10, 20) do not overlap. Both texts must overlap with
      // the same kept record; overlap in one text alone keeps the match.
      return m.pos1 < r.end1 && m.end1 > r.pos1 && m.pos2 < r.end2 && m.end2 > r.pos2;
    });
    if (!overlaps) kept.push_back(index);
  }
  // Moved out after the loop, which still iterates over `order`.
  if (order_out != nullptr) *order_out = std::move(order);
  return kept;
}

namespace {

struct PositionKeyHash {
  size_t operator()(const PositionKey& k) const {
    uint64_t h = 0;
    // Mixes the offsets in turn, so their order matters. A collision costs time but not
    // correctness, since the set compares whole keys.
    for (int64_t v : k) h = (h ^ static_cast<uint64_t>(v)) * 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 29);
  }
};

}  // namespace

std::vector<size_t> first_of_each_position(const std::vector<PositionKey>& keys) {
  std::unordered_set<PositionKey, PositionKeyHash> seen;
  seen.reserve(keys.size());
  std::vector<size_t> kept;
  for (size_t i = 0; i < keys.size(); ++i) {
    if ((i & 0xFFF) == 0) poll_host_signals();
    // insert reports true for a new key, so later equals are passed over.
    if (seen.insert(keys[i]).second) kept.push_back(i);
  }
  return kept;
}

double compact_similarity(std::u32string_view left, std::u32string_view right) {
  auto compact = [](std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (char32_t c : text)
      if (!is_host_space(c)) out.push_back(c);
    return out;
  };
  std::u32string a = compact(left), b = compact(right);
  // Settled before the ratio is taken: two texts of nothing but whitespace count as equal.
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  return sequence_ratio(a, b);
}

std::vector<MergedRun> merge_nearby(const std::vector<MergeItem>& items, std::u32string_view text1,
                                    std::u32string_view text2, int64_t gap_threshold, double min_similarity) {
  // Page-pair groups in order of first appearance.
  std::map<std::pair<int64_t, int64_t>, size_t> group_of;
  std::vector<std::vector<size_t>> groups;
  for (size_t i = 0; i < items.size(); ++i) {
    // The map gives the group's index, while `groups` keeps the order of appearance. A new pair
    // takes the current size as its index, which the emplace_back below then makes valid.
    auto [it, added] = group_of.try_emplace({items[i].page1, items[i].page2}, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  std::vector<MergedRun> runs;
  for (auto& group : groups) {
    // Sorted by start in text 1, then text 2, so a run needs to be tested only against the next
    // record.
    std::stable_sort(group.begin(), group.end(), [&](size_t a, size_t b) {
      return std::pair(items[a].start1, items[a].start2) < std::pair(items[b].start1, items[b].start2);
    });
    auto open = [&](size_t i) {
      return MergedRun{i, false, items[i].start1, items[i].end1, items[i].start2, items[i].end2};
    };
    // A group is created together with its first member, so element 0 exists.
    MergedRun run = open(group[0]);
    for (size_t g = 1; g < group.size(); ++g) {
      poll_host_signals();  // the ratio below reads the whole run so far
      const MergeItem& next = items[group[g]];
      int64_t gap1 = next.start1 - run.end1, gap2 = next.start2 - run.end2;
      // The cheap gap tests come first and spare most far-apart pairs the ratio. A run ending at
      // 100 and a record starting at 120 have gap 20; an overlap gives a negative gap and does not
      // join.
      bool joins = gap1 >= 0 && gap2 >= 0 && gap1 <= gap_threshold && gap2 <= gap_threshold &&
                   compact_similarity(slice(text1, run.start1, next.end1), slice(text2, run.start2, next.end2)) >=
                       min_similarity;
      if (joins) {
        run.absorbed = true;
        run.end1 = next.end1;
        run.end2 = next.end2;
      } else {
        runs.push_back(run);
        run = open(group[g]);
      }
    }
    runs.push_back(run);
  }
  // Runs come out group by group; this puts them in order of page 1, start 1, page 2, start 2.
  std::stable_sort(runs.begin(), runs.end(), [&](const MergedRun& a, const MergedRun& b) {
    const MergeItem &x = items[a.first], &y = items[b.first];
    return std::tuple(x.page1, a.start1, x.page2, a.start2) < std::tuple(y.page1, b.start1, y.page2, b.start2);
  });
  return runs;
}

std::vector<Match> merge_matches(const std::vector<Match>& matches, std::u32string_view text1,
                                 std::u32string_view text2) {
  std::vector<MergeItem> items;
  items.reserve(matches.size());
  // One item per match in the same order, which lets `run.first` index `matches` below.
  for (const Match& m : matches) items.push_back({m.page1, m.page2, m.start1, m.end1, m.start2, m.end2});
  std::vector<Match> out;
  for (const MergedRun& run : merge_nearby(items, text1, text2, 30, 0.9)) {
    Match m = matches[run.first];
    if (run.absorbed) {
      m.start1 = run.start1;
      m.end1 = run.end1;
      m.start2 = run.start2;
      m.end2 = run.end2;
      // Measured on the clamped slice of text 1, so an end past the text does not inflate the
      // length.
      m.length = static_cast<int64_t>(slice(text1, run.start1, run.end1).size());
    }
    out.push_back(m);
  }
  return out;
}

std::vector<Match> global_deduplicate(const std::vector<Match>& matches) {
  std::vector<PositionKey> keys;
  keys.reserve(matches.size());
  // Pages and match type stay out of the key: of two matches with equal offsets the first
  // survives, with its own pages and type.
  for (const Match& m : matches) keys.push_back({m.start1, m.end1, m.start2, m.end2});
  std::vector<Match> out;
  for (size_t i : first_of_each_position(keys)) out.push_back(matches[i]);
  return out;
}

}  // namespace vexto::similarity
