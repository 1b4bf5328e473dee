// Seed-and-extend comparison: file 1 page by page against all of file 2.
#include <algorithm>

#include "core/host_signals.h"
#include "core/regex.h"
#include "similarity/comparisons.h"
#include "similarity/covered_ranges.h"
#include "similarity/extension.h"
#include "similarity/pages.h"

namespace vexto::similarity {
namespace {

// An empty text counts as all space.
bool all_space(std::u32string_view text) { return std::all_of(text.begin(), text.end(), is_host_space); }

// Cuts a passage at its first page break: file 1 only when the break is not
// at its start, file 2 then at its own first break wherever it stands.
void cut_at_page_break(std::u32string_view text1, std::u32string_view text2, Extension& e) {
  // Offsets found here are relative to the passage: for 100..160 with a break at character 130,
  // at1 is 30 and end1 becomes 130. A break at 0 is left alone, as cutting there would empty the
  // passage.
  size_t at1 = slice(text1, e.start1, e.end1).find(kPageBreak);
  if (at1 == std::u32string_view::npos || at1 == 0) return;
  e.end1 = e.start1 + static_cast<int64_t>(at1);
  size_t at2 = slice(text2, e.start2, e.end2).find(kPageBreak);
  if (at2 != std::u32string_view::npos) e.end2 = e.start2 + static_cast<int64_t>(at2);
}

}  // namespace

// Each content piece of file 1 offers its distinct shared seeds, and each seed's occurrences on
// that page are paired with all of its occurrences in file 2. Pairs not yet covered are extended,
// cut and filtered, and the survivors of all pieces are deduplicated and merged together at the
// end.
Comparison compare_seed_and_extend(const TextPair& pair, StageTimes& times) {
  const std::u32string_view text1 = pair.text(0), text2 = pair.text(1);
  const std::vector<int32_t>& map1 = pair.compact_offsets(0);
  const std::vector<int32_t>& map2 = pair.compact_offsets(1);
  const int32_t lcs = pair.lcs_length();
  const SeedIds& ids = pair.seeds();
  const std::vector<Piece> pieces = split_pages(text1);
  const std::vector<int32_t> pages1 = build_page_map(text1);
  const std::vector<int32_t> pages2 = build_page_map(text2);
  // Occurrences of the shared seeds. File 1's are grouped by the page of
  // their start (ascending within a page): a piece takes only its page's.
  auto page_of1 = [&](int32_t compact_pos) { return pages1[map1[compact_pos]]; };
  const int32_t shared = ids.shared();
  auto is_shared = [shared](int32_t id) { return id < shared; };
  SeedPositions occurrences1(ids.windows(0), shared, is_shared);
  // The binary searches below need this order. Page numbers may fall or repeat along the text, so
  // order by position alone would not do.
  occurrences1.sort_each_by(page_of1);
  SeedPositions occurrences2(ids.windows(1), shared, is_shared);
  times.record("page_indexing_original");

  Comparison out;
  int32_t pageno1 = 0;
  // Made once for all pieces; each call gets a fresh mark instead of a cleared vector.
  std::vector<int32_t> stamp(shared, 0);
  int32_t mark = 0;
  std::vector<SeedAt> piece_seeds;
  std::vector<RawMatch> extended;
  CoveredRanges covered;
  for (const Piece& piece : pieces) {
    if (piece.is_marker) {
      pageno1 = piece.page;
      continue;
    }
    ++out.pages_processed;
    distinct_seeds_in(ids, 0, pair.compact_index_at(0, piece.start), pair.compact_index_at(0, piece.end), shared,
                      stamp, ++mark, piece_seeds);
    // Both start afresh for each piece, so coverage found on one piece never suppresses a seed of
    // another.
    extended.clear();
    covered.clear();
    for (const SeedAt& seed : piece_seeds) {
      // Finds the run of occurrences on this page: with pages 1, 1, 3, 3, 4 and pageno1 3, the run
      // is indexes 2 and 3. A number that recurs in file 1 brings in its occurrences from all
      // those places.
      const int32_t* first1 = std::partition_point(occurrences1.begin(seed.id), occurrences1.end(seed.id),
                                                   [&](int32_t cp) { return page_of1(cp) < pageno1; });
      const int32_t* last1 = std::partition_point(first1, occurrences1.end(seed.id),
                                                  [&](int32_t cp) { return page_of1(cp) == pageno1; });
      for (const int32_t* cp1 = first1; cp1 != last1; ++cp1) {
        poll_host_signals();
        SeedSpan span1 = seed_span(map1, *cp1, lcs);
        for (const int32_t* cp2 = occurrences2.begin(seed.id); cp2 != occurrences2.end(seed.id); ++cp2) {
          SeedSpan span2 = seed_span(map2, *cp2, lcs);
          // Skips a pair that lies inside one earlier passage in both files; otherwise the seeds
          // along a long passage would each extend to much the same match.
          if (covered.covers(span1.start, span1.start + span1.length, span2.start, span2.start + span2.length))
            continue;
          poll_host_signals();
          Extension e = extend_seed(text1, text2, span1.start, span2.start, span1.length, span2.length);
          // Cut before the length test and before recording, so a passage is judged by what is
          // left and its discarded tail does not cover later seeds. The length is file 1's alone.
          cut_at_page_break(text1, text2, e);
          if (e.end1 - e.start1 < lcs) continue;
          covered.add(e.start1, e.end1, e.start2, e.end2);
          extended.push_back({e.start1, e.end1, e.start2, e.end2, e.end1 - e.start1});
        }
      }
    }
    for (size_t index : deduplicate(extended)) {
      const RawMatch& m = extended[index];
      if (all_space(slice(text1, m.pos1, m.end1))) continue;
      int32_t pageno2 = page_for_match_start(pages2, text2, m.pos2);
      // A match whose start resolves to no numbered page of file 2 is dropped, while page 0 is
      // kept for file 1.
      if (pageno2 <= 0) continue;
      out.matches.push_back({pageno1, pageno2, m.pos1, m.end1, m.pos2, m.end2, m.length, MatchType::kSeedBased});
    }
  }
  times.record("text_matching_original");
  // Deduplication so far was within one piece; this pass compares the matches of all pieces,
  // before neighbours are merged.
  out.matches = global_deduplicate(out.matches);
  times.record("original_deduplication");
  out.matches = merge_matches(out.matches, text1, text2);
  times.record("nearby_match_merging");
  return out;
}

}  // namespace vexto::similarity
