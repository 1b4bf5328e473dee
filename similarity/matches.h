// Match records of the comparisons and their bookkeeping: de-duplication
// and the merging of nearby matches.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::similarity {

// One seed extension; its file-1 text is text1[pos1, end1).
struct RawMatch {
  int64_t pos1, end1, pos2, end2, length;
};

enum class MatchType { kSeedBased, kFullPage, kPartialPage };
const char* match_type_name(MatchType type);

// A reported passage; its content is text1[start1, start1 + length).
struct Match {
  int64_t page1, page2;
  int64_t start1, end1, start2, end2;
  int64_t length;
  MatchType type;
};

// The preview of a passage: its first 100 characters and "..." when longer.
std::u32string preview(std::u32string_view content);

// Indices of the records `deduplicate` keeps, longest first: a record is
// dropped when both its ranges overlap the two ranges of one kept record.
// `order` receives the stable longest-first order of all records.
std::vector<size_t> deduplicate(const std::vector<RawMatch>& matches, std::vector<size_t>* order = nullptr);

// Indices of the first record of each (start1, end1, start2, end2), in order.
using PositionKey = std::array<int64_t, 4>;
std::vector<size_t> first_of_each_position(const std::vector<PositionKey>& keys);

// Nearby-match merging. Input: page pair and ranges of each record. Output:
// runs, each starting from record `first` and spanning [start1, end1) and
// [start2, end2); `absorbed` when the run took in further records.
struct MergeItem {
  int64_t page1, page2, start1, end1, start2, end2;
};
struct MergedRun {
  size_t first;
  bool absorbed;
  int64_t start1, end1, start2, end2;
};
std::vector<MergedRun> merge_nearby(const std::vector<MergeItem>& items, std::u32string_view text1,
                                    std::u32string_view text2, int64_t gap_threshold, double min_similarity);

// Ratio of the two texts with their whitespace removed (1.0 when both are
// then empty, 0.0 when one is).
double compact_similarity(std::u32string_view left, std::u32string_view right);

// Nearby-match merging of native records (gap 30, similarity 0.9): runs
// that absorbed others take their new bounds.
std::vector<Match> merge_matches(const std::vector<Match>& matches, std::u32string_view text1,
                                 std::u32string_view text2);

// The first record of each set of equal offsets, in order.
std::vector<Match> global_deduplicate(const std::vector<Match>& matches);

// text[start:end] with the host's slice rules (negative offsets count from
// the end, bounds are clamped).
std::u32string_view slice(std::u32string_view text, int64_t start, int64_t end);

}  // namespace vexto::similarity
