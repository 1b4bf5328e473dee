// Same-page comparison: page N of file 1 against page N of file 2 only.
#include <algorithm>
#include <map>

#include "core/host_signals.h"
#include "core/regex.h"
#include "similarity/comparisons.h"
#include "similarity/extension.h"
#include "similarity/pages.h"

namespace vexto::similarity {
namespace {

// Page number -> the page's text as offsets of its text (the later page
// wins a repeated number). Page 0 is the text before the first marker line,
// starting at -1: the line feed put in front of the text.
std::map<int32_t, Piece> page_texts(std::u32string_view text) {
  std::map<int32_t, Piece> pages;
  int32_t current = 0;
  for (const Piece& piece : split_pages(text)) {
    if (piece.is_marker)
      current = piece.page;
    else
      pages[current] = piece;
  }
  return pages;
}

}  // namespace

Comparison compare_same_pages(const TextPair& pair, StageTimes& times) {
  const int32_t lcs = pair.lcs_length();
  const std::map<int32_t, Piece> pages[2] = {page_texts(pair.text(0)), page_texts(pair.text(1))};
  times.record("page_indexing_high_sim");

  const SeedIds& ids = pair.seeds();
  const int32_t shared = ids.shared();
  std::vector<int32_t> stamp(shared, 0);
  int32_t mark = 0;
  std::vector<SeedAt> seeds1, seeds2;
  std::vector<int32_t> first2(shared, -1);
  Comparison out;
  std::vector<RawMatch> page_matches;
  for (const auto& [page, piece1] : pages[0]) {
    auto found = pages[1].find(page);
    if (found == pages[1].end()) continue;
    const Piece& piece2 = found->second;
    ++out.pages_processed;
    // Page texts seen through the line-fed texts, so page 0 keeps its line feed.
    std::u32string_view content1 = pair.lined(0).substr(piece1.start + 1, piece1.end - piece1.start);
    std::u32string_view content2 = pair.lined(1).substr(piece2.start + 1, piece2.end - piece2.start);
    if (content1 == content2) {
      bool blank = std::all_of(content1.begin(), content1.end(), is_host_space);
      if (blank || static_cast<int64_t>(content1.size()) < lcs || piece1.start < 0 || piece2.start < 0) continue;
      const int64_t size = static_cast<int64_t>(content1.size());
      out.matches.push_back(
          {page, page, piece1.start, piece1.start + size, piece2.start, piece2.start + size, size, MatchType::kFullPage});
      continue;
    }
    distinct_seeds_in(ids, 0, pair.compact_index_at(0, piece1.start), pair.compact_index_at(0, piece1.end), shared,
                      stamp, ++mark, seeds1);
    distinct_seeds_in(ids, 1, pair.compact_index_at(1, piece2.start), pair.compact_index_at(1, piece2.end), shared,
                      stamp, ++mark, seeds2);
    for (const SeedAt& s : seeds2) first2[s.id] = s.pos;
    page_matches.clear();
    for (const SeedAt& s : seeds1) {
      if (first2[s.id] < 0) continue;
      poll_host_signals();  // an extension can run through most of the page
      SeedSpan span1 = seed_span(pair.compact_offsets(0), s.pos, lcs);
      SeedSpan span2 = seed_span(pair.compact_offsets(1), first2[s.id], lcs);
      Extension e = extend_seed(content1, content2, span1.start - piece1.start, span2.start - piece2.start,
                                span1.length, span2.length);
      int64_t len1 = static_cast<int64_t>(slice(content1, e.start1, e.end1).size());
      int64_t len2 = static_cast<int64_t>(slice(content2, e.start2, e.end2).size());
      int64_t global1 = piece1.start + e.start1, global2 = piece2.start + e.start2;
      if (global1 == -1 || global2 == -1) continue;
      page_matches.push_back({global1, global1 + len1, global2, global2 + len2, len1});
    }
    for (const SeedAt& s : seeds2) first2[s.id] = -1;
    for (size_t index : deduplicate(page_matches)) {
      const RawMatch& m = page_matches[index];
      if (m.length >= lcs)
        out.matches.push_back({page, page, m.pos1, m.end1, m.pos2, m.end2, m.length, MatchType::kPartialPage});
    }
  }
  times.record("page_based_matching");
  out.matches = global_deduplicate(out.matches);
  times.record("page_based_deduplication");
  out.matches = merge_matches(out.matches, pair.text(0), pair.text(1));
  times.record("page_based_nearby_match_merging");
  return out;
}

}  // namespace vexto::similarity
