/*
 * Scores pages of two texts against each other by the fixed-length character runs (seeds), words,
 * concepts and numbers they share. Pages go through read_page, which collects distinct terms, then
 * intern_pages, which turns the terms into sorted ids, and then page_score. Ids can be compared
 * only when both pages were interned into the same tables, so interning has to finish before any
 * counting. page_similarity does this for one pair on one thread. recall_page_pairs spreads many
 * pages over threads and counts shared terms through Postings instead of comparing id lists pair
 * by pair.
 */
#include "similarity/semantic/page_recall.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>

#include "core/host_text.h"
#include "core/host_signals.h"
#include "core/thread_pool.h"
#include "core/host_number.h"
#include "similarity/semantic/term_table.h"

namespace vexto::similarity {
namespace {

// A page's texts the tables point into, and its features.
struct Page {
  // A view into the caller's text, which has to outlive the page.
  std::u32string_view content;
  bool blank = false;
  // The seeds are views into this string and the word terms views into `words`, so neither may
  // change, nor the page be moved, between read_page and the end of interning.
  std::u32string compact;
  std::vector<std::u32string> words;
  PendingTerms seeds, word_terms;
  PageFeatures features;
};

// The page's text features and its distinct seeds and words, waiting for ids.
void read_page(Page& page, int64_t lcs_length, TermMap& seen) {
  page.compact = remove_host_space(page.content);
  const size_t length = static_cast<size_t>(lcs_length);
  std::u32string_view compact = page.compact;
  // The caller reuses `seen` from page to page, so what the last page left has to go first.
  seen.clear();
  // A page shorter than one seed gets none. With a length of 11, 14 characters give the four seeds
  // starting at 0 to 3.
  if (compact.size() >= length) {
    for (size_t i = 0; i + length <= compact.size(); ++i) {
      if ((i & 0xFFF) == 0) poll_host_signals();  // a page may be most of a document
      std::u32string_view seed = compact.substr(i, length);
      const uint64_t hash = term_hash(seed);
      // Only the first occurrence is kept, so scores count distinct seeds: "ababab" with length 2
      // yields "ab" and "ba".
      if (seen.insert(seed, hash, 0).second) page.seeds.add(seed, hash);
    }
  }
  // Words come from the original content, since the compact text has lost the spaces that part
  // them.
  page.words = semantic_words(page.content);
  // Cleared again, or a word equal to one of the seeds would be taken as already added.
  seen.clear();
  for (size_t i = 0; i < page.words.size(); ++i) {
    if ((i & 0xFFF) == 0) poll_host_signals();
    const std::u32string& w = page.words[i];
    const uint64_t hash = term_hash(w);
    if (seen.insert(w, hash, 0).second) page.word_terms.add(w, hash);
  }
  page.features.concepts = concept_mask(page.content);
  page.features.numbers = numeric_set(page.content);
}

// Seeds and words of all pages as sorted ids of two tables.
void intern_pages(std::vector<Page*>& pages, TermTable& seeds, TermTable& words, unsigned threads) {
  std::vector<PendingTerms*> seed_terms, word_terms;
  for (Page* p : pages) {
    seed_terms.push_back(&p->seeds);
    word_terms.push_back(&p->word_terms);
  }
  // Both texts' pages go into one table for each kind of term, so that equal terms get equal ids
  // across them.
  intern_all(seed_terms, seeds, threads);
  intern_all(word_terms, words, threads);
  parallel_for(pages.size(), [&](size_t i) {
    Page& p = *pages[i];
    p.features.seeds = std::move(p.seeds.ids);
    p.features.words = std::move(p.word_terms.ids);
    // Sorted because sorted_common_count compares the two id lists in order.
    std::sort(p.features.seeds.begin(), p.features.seeds.end());
    std::sort(p.features.words.begin(), p.features.words.end());
  }, threads);
}

// For each id, the second-text pages that hold it, ascending.
class Postings {
 public:
  Postings(const std::vector<Page>& pages, int32_t bound, std::vector<int32_t> PageFeatures::*ids)
      : start_(bound + 1, 0) {
    // Counts go one place further on, so that the running sum turns them into start positions.
    // With page 0 holding ids 0 and 2, page 1 holding id 2 and a bound of 3, start_ goes from
    // {0,1,0,2} to {0,1,1,3}. Id 2 then owns places 1 and 2 of pages_.
    for (const Page& p : pages)
      for (int32_t id : p.features.*ids) ++start_[id + 1];
    for (int32_t id = 0; id < bound; ++id) start_[id + 1] += start_[id];
    pages_.resize(start_[bound]);
    // A copy serves as the write positions, since start_ itself must stay intact for count().
    std::vector<int32_t> fill(start_.begin(), start_.end() - 1);
    for (size_t k = 0; k < pages.size(); ++k)
      for (int32_t id : pages[k].features.*ids) pages_[fill[id]++] = static_cast<int32_t>(k);
  }
  // Adds one to counts[page] for every page holding each of `ids`.
  void count(const std::vector<int32_t>& ids, std::vector<int32_t>& counts) const {
    // `counts` needs a slot for each second-text page, and the caller has to zero it first. Ids at
    // or above the bound are skipped.
    for (int32_t id : ids)
      if (id + 1 < static_cast<int32_t>(start_.size()))
        for (int32_t k = start_[id]; k < start_[id + 1]; ++k) ++counts[pages_[k]];
  }

 private:
  std::vector<int32_t> start_;
  std::vector<int32_t> pages_;
};

std::vector<Page> pages_of(std::u32string_view text, const std::vector<PageSpan>& spans) {
  // Blank pages keep their slot, so an index here is also an index into `spans`.
  std::vector<Page> pages(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    pages[i].content = text.substr(spans[i].start, spans[i].end - spans[i].start);
    pages[i].blank = host_strip(pages[i].content).empty();
  }
  return pages;
}

size_t kept_count(const std::optional<int64_t>& top_k, size_t n) {
  if (!top_k) return n;
  // Works like the end of a Python slice: of 5 matches, 3 keeps 3, 9 keeps 5, -2 keeps 3 and -7
  // keeps none.
  const int64_t k = *top_k, size = static_cast<int64_t>(n);
  return static_cast<size_t>(k >= 0 ? std::min(k, size) : std::max<int64_t>(0, size + k));
}

}  // namespace

double page_score(const PageFeatures& a, const PageFeatures& b, size_t common_seeds, size_t common_words) {
  const double by_first = a.seeds.empty() ? 0.0 : static_cast<double>(common_seeds) / static_cast<double>(a.seeds.size());
  const double by_second = b.seeds.empty() ? 0.0 : static_cast<double>(common_seeds) / static_cast<double>(b.seeds.size());
  // The larger share wins, so a short page contained in a long one still scores high: 6 common
  // seeds out of 10 and 30 give 0.6, not 0.2.
  const double seed_term = by_second > by_first ? by_second : by_first;
  const double word_term = a.words.empty() || b.words.empty() ? 0.0 : dice(common_words, a.words.size(), b.words.size());
  // Concepts are bits of a mask, so popcount gives the number on each page and, after the AND, the
  // number shared.
  const double concept_term =
      a.concepts == 0 || b.concepts == 0
          ? 0.0
          : dice(std::popcount(static_cast<unsigned>(a.concepts & b.concepts)), std::popcount(static_cast<unsigned>(a.concepts)),
                 std::popcount(static_cast<unsigned>(b.concepts)));
  const double number_term = a.numbers.empty() || b.numbers.empty() ? 0.0 : numeric_consistency(a.numbers, b.numbers);
  // The weights add up to 1. Terms of 0.6, 0.4, 0.5 and 1 give 0.15 + 0.1 + 0.2 + 0.1 = 0.55. A
  // kind that either page lacks counts as 0, and the other weights are not raised to make up for
  // it.
  return seed_term * 0.25 + word_term * 0.25 + concept_term * 0.4 + number_term * 0.1;
}

double page_similarity(std::u32string_view content1, std::u32string_view content2, int64_t lcs_length) {
  Page a, b;
  a.content = content1;
  b.content = content2;
  TermMap seen;
  read_page(a, lcs_length, seen);
  read_page(b, lcs_length, seen);
  TermTable seeds, words;
  std::vector<Page*> pages{&a, &b};
  intern_pages(pages, seeds, words, 1);
  // Returned unrounded, whereas recall_page_pairs rounds the scores it stores.
  return page_score(a.features, b.features, sorted_common_count(a.features.seeds, b.features.seeds),
                    sorted_common_count(a.features.words, b.features.words));
}

std::vector<PagePair> recall_page_pairs(std::u32string_view text1, const std::vector<PageSpan>& spans1,
                                        std::u32string_view text2, const std::vector<PageSpan>& spans2,
                                        const RecallSettings& settings) {
  std::vector<Page> pages1 = pages_of(text1, spans1);
  std::vector<Page> pages2 = pages_of(text2, spans2);
  const unsigned threads = settings.threads ? settings.threads : available_processors();
  const size_t n1 = pages1.size();
  // Holds pointers into pages1 and pages2, so those vectors must not grow from here on. Blank
  // pages are left out and keep empty features.
  std::vector<Page*> all;
  for (std::vector<Page>* list : {&pages1, &pages2})
    for (Page& p : *list)
      if (!p.blank) all.push_back(&p);
  // Workers draw the next page from a shared counter, so one long page does not hold up the
  // others. Each has its own TermMap, which needs no locking.
  std::atomic<size_t> next_page{0};
  parallel_for(threads, [&](size_t) {
    TermMap seen;
    for (size_t i; (i = next_page.fetch_add(1)) < all.size();) {
      poll_host_signals();  // the worker's share is the whole list: a stopped batch ends here
      read_page(*all[i], settings.lcs_length, seen);
    }
  }, threads);
  TermTable seeds, words;
  intern_pages(all, seeds, words, threads);
  // Only second-text pages are listed, so a term found in the first text alone has an empty range.
  const Postings seed_pages(pages2, seeds.bound(), &PageFeatures::seeds);
  const Postings word_pages(pages2, words.bound(), &PageFeatures::words);

  // One row for each first-text page, written only by the worker that drew it, so the result does
  // not depend on thread timing.
  std::vector<std::vector<PagePair>> rows(n1);
  std::atomic<size_t> next_row{0};
  parallel_for(threads, [&](size_t) {
    std::vector<int32_t> common_seeds(pages2.size()), common_words(pages2.size());
    for (size_t i; (i = next_row.fetch_add(1)) < n1;) {
      poll_host_signals();
      if (pages1[i].blank) continue;
      const PageFeatures& f1 = pages1[i].features;
      // The buffers are reused from row to row, so counts of the previous page have to be cleared.
      std::fill(common_seeds.begin(), common_seeds.end(), 0);
      std::fill(common_words.begin(), common_words.end(), 0);
      seed_pages.count(f1.seeds, common_seeds);
      word_pages.count(f1.words, common_words);
      std::vector<PagePair>& row = rows[i];
      for (size_t j = 0; j < pages2.size(); ++j) {
        if (pages2[j].blank) continue;
        double score = page_score(f1, pages2[j].features, common_seeds[j], common_words[j]);
        // The threshold is applied before rounding: with 0.35, a score of 0.34996 is dropped
        // although it would round to 0.35.
        if (score >= settings.threshold) row.push_back({i, j, python_round(score, 4)});
      }
      // Has to come before the cut, so that the best matches survive it. Pages with equal rounded
      // scores stay in text order, and the earlier one is kept.
      std::stable_sort(row.begin(), row.end(), [](const PagePair& a, const PagePair& b) { return a.score > b.score; });
      row.resize(kept_count(settings.top_k, row.size()));
    }
  }, threads);

  std::vector<PagePair> pairs;
  for (auto& row : rows) pairs.insert(pairs.end(), row.begin(), row.end());
  // Orders by the first text's page number, then by falling score, then by the second text's page
  // number. Pairs equal in all three keep their row order.
  std::stable_sort(pairs.begin(), pairs.end(), [&](const PagePair& a, const PagePair& b) {
    const PageNumber& a1 = spans1[a.page1].page;
    const PageNumber& b1 = spans1[b.page1].page;
    if (a1 != b1) return a1 < b1;
    if (a.score != b.score) return a.score > b.score;
    return spans2[a.page2].page < spans2[b.page2].page;
  });
  return pairs;
}

}  // namespace vexto::similarity
