#include "similarity/semantic/semantic_matching.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <map>
#include <memory>
#include <unordered_set>

#include "core/host_signals.h"
#include "core/thread_pool.h"
#include "core/host_number.h"
#include "similarity/semantic/features.h"
#include "similarity/semantic/scoring.h"
#include "similarity/semantic/term_table.h"
#include "similarity/semantic/units.h"

namespace vexto::similarity {

bool is_covered(const std::vector<CoveredSpan>& covered, int64_t start, int64_t end) {
  const double s = static_cast<double>(start), e = static_cast<double>(end);
  for (const CoveredSpan& c : covered)
    if (c.start <= s && e <= c.end) return true;
  return false;
}

namespace {

// One unit with what the pair loop reads of it.
struct Unit {
  const UnitSpan* span = nullptr;
  std::u32string_view content;
  std::unique_ptr<TermList> terms;  // owns the strings the term table points into
  std::vector<int32_t> term_ids;    // distinct, in first-occurrence order
  std::vector<int32_t> counts;
  std::vector<int32_t> word_ids;    // distinct
  NumericSet numbers;
  uint16_t concepts = 0;

  // The distinct terms while they get their ids, and the words as indices
  // of the distinct terms.
  PendingTerms pending;
  std::vector<int32_t> word_index;

  // Filled once all units are read.
  std::vector<double> weights;      // tf * idf, term order
  double norm = 0;
  int32_t number_set = 0;           // units with equal numeric sets share it
  // Terms and words that occur on both sides, by their shared index; terms
  // with their position in term order.
  std::vector<std::pair<int32_t, int32_t>> shared_terms;
  std::vector<int32_t> shared_words;
};

// Segments the unit and counts its distinct terms; no shared state.
void read_unit(Unit& u, TermMap& seen) {
  u.terms = std::make_unique<TermList>(u.content);
  const TermList& terms = *u.terms;
  seen.clear();
  for (size_t i = 0; i < terms.size(); ++i) {
    if ((i & 0xFFF) == 0) poll_host_signals();  // a unit may be most of a document
    std::u32string_view term = terms[i];
    const uint64_t hash = term_hash(term);
    auto [index, added] = seen.insert(term, hash, static_cast<int32_t>(u.counts.size()));
    if (added) {
      u.pending.add(term, hash);
      u.counts.push_back(1);
    } else {
      ++u.counts[index];
    }
  }
  for (const std::u32string& w : terms.words()) u.word_index.push_back(seen.insert(w, term_hash(w), -1).first);
  std::sort(u.word_index.begin(), u.word_index.end());
  u.word_index.erase(std::unique(u.word_index.begin(), u.word_index.end()), u.word_index.end());
  u.concepts = concept_mask(u.content);
  u.numbers = numeric_set(u.content);
}

// Gives every unit's terms and words their table ids.
void intern_terms(std::vector<Unit*>& units, TermTable& table, unsigned threads) {
  std::vector<PendingTerms*> pending;
  for (Unit* u : units) pending.push_back(&u->pending);
  intern_all(pending, table, threads);
  parallel_for(units.size(), [&](size_t i) {
    Unit& u = *units[i];
    u.term_ids = std::move(u.pending.ids);
    for (int32_t k : u.word_index) u.word_ids.push_back(u.term_ids[k]);
    std::sort(u.word_ids.begin(), u.word_ids.end());
    u.pending = PendingTerms();
    std::vector<int32_t>().swap(u.word_index);
  }, threads);
}

// What a worker reuses from one first-text unit to the next: for each
// shared term, its position in the current unit (times 2, plus 1 when it is
// one of the unit's words), or -1.
struct Scratch {
  explicit Scratch(size_t shared) : slot(shared, -1) {}
  std::vector<int32_t> slot;
  std::vector<std::pair<int32_t, double>> products;
};

// A little above any cosine the division can give: the bound never drops a
// pair whose real score reaches the bar.
constexpr double kCosineCeiling = 1.0 + 1e-6;

double word_ceiling(size_t left, size_t right) {
  if (left == 0 && right == 0) return 1.0;
  if (left == 0 || right == 0) return 0.0;
  return dice(std::min(left, right), left, right);
}

class PairScorer {
 public:
  PairScorer(const std::vector<Unit>& units1, const std::vector<Unit>& units2, double threshold)
      : units1_(units1), units2_(units2), threshold_(threshold) {}

  struct Accepted {
    int32_t index2;
    double score;
  };

  void score_row(size_t i1, Scratch& scratch, std::vector<Accepted>& out) const {
    const Unit& u1 = units1_[i1];
    for (auto [shared, pos] : u1.shared_terms) scratch.slot[shared] = pos * 2;
    for (int32_t shared : u1.shared_words) scratch.slot[shared] |= 1;
    for (size_t i2 = 0; i2 < units2_.size(); ++i2) {
      double score;
      if (accept(u1, units2_[i2], scratch, &score)) out.push_back({static_cast<int32_t>(i2), score});
    }
    for (auto [shared, pos] : u1.shared_terms) scratch.slot[shared] = -1;
  }

 private:
  // The candidate check with the cheap tests first: any order gives the
  // same verdict, and the cosine is skipped when even a perfect one would
  // leave the score below the bar.
  bool accept(const Unit& u1, const Unit& u2, Scratch& scratch, double* score) const {
    const bool table = u1.span->table;
    if (table != u2.span->table) return false;
    if (u1.number_set != u2.number_set) return false;
    const int shared_concepts = std::popcount(static_cast<unsigned>(u1.concepts & u2.concepts));
    if (!table && shared_concepts < kMinSharedConcepts) return false;
    const double concept_score = dice(shared_concepts, std::popcount(static_cast<unsigned>(u1.concepts)),
                                      std::popcount(static_cast<unsigned>(u2.concepts)));
    const double bar = table ? table_bar(threshold_) : threshold_;
    const size_t words1 = u1.word_ids.size(), words2 = u2.word_ids.size();
    if (combined_score(kCosineCeiling, word_ceiling(words1, words2), concept_score) < bar) return false;
    size_t common_words = 0;
    for (int32_t shared : u2.shared_words) common_words += scratch.slot[shared] >= 0 && (scratch.slot[shared] & 1);
    const double word_score = dice(common_words, words1, words2);
    if (combined_score(kCosineCeiling, word_score, concept_score) < bar) return false;
    *score = combined_score(cosine(u1, u2, scratch), word_score, concept_score);
    if (*score < threshold_) return false;
    if (table) return *score >= bar;
    return reworded(u1.content, u2.content);
  }

  // The dot product walks the smaller vector (the first when sizes are
  // equal) in its term order, as the host's sum does.
  static double cosine(const Unit& u1, const Unit& u2, Scratch& scratch) {
    if (u1.term_ids.empty() || u2.term_ids.empty()) return 0.0;
    double dot = 0.0;
    if (u1.term_ids.size() > u2.term_ids.size()) {
      for (auto [shared, pos2] : u2.shared_terms) {
        int32_t slot = scratch.slot[shared];
        if (slot >= 0) dot += u2.weights[pos2] * u1.weights[slot >> 1];
      }
      if (u2.norm == 0 || u1.norm == 0) return 0.0;
      return dot / (u2.norm * u1.norm);
    }
    scratch.products.clear();
    for (auto [shared, pos2] : u2.shared_terms) {
      int32_t slot = scratch.slot[shared];
      if (slot >= 0) scratch.products.emplace_back(slot >> 1, u1.weights[slot >> 1] * u2.weights[pos2]);
    }
    std::sort(scratch.products.begin(), scratch.products.end());
    for (const auto& p : scratch.products) dot += p.second;
    if (u1.norm == 0 || u2.norm == 0) return 0.0;
    return dot / (u1.norm * u2.norm);
  }

  const std::vector<Unit>& units1_;
  const std::vector<Unit>& units2_;
  double threshold_;
};

std::vector<Unit> uncovered_units(const UnitCut& cut, std::u32string_view text, const std::vector<CoveredSpan>& covered) {
  std::vector<Unit> units;
  for (const UnitSpan& span : cut.units) {
    if (is_covered(covered, span.start, span.end)) continue;
    Unit u;
    u.span = &span;
    u.content = text.substr(span.content_start, span.content_end - span.content_start);
    units.push_back(std::move(u));
  }
  return units;
}

// Weights and norms over both lists; shared-term indices for the pair loop.
void weigh(std::vector<Unit*>& units, size_t n1, int32_t bound, unsigned threads) {
  std::vector<int32_t> df(bound, 0);
  std::vector<uint8_t> sides(bound, 0);
  for (size_t i = 0; i < units.size(); ++i)
    for (int32_t id : units[i]->term_ids) ++df[id], sides[id] |= static_cast<uint8_t>(i < n1 ? 1 : 2);
  const double total = static_cast<double>(units.size());
  std::vector<double> idf(bound, 0.0);
  std::vector<int32_t> shared(bound, -1);
  int32_t next = 0;
  for (int32_t id = 0; id < bound; ++id) {
    if (df[id] > 0) idf[id] = std::log((total + 1) / static_cast<double>(df[id] + 1)) + 1;
    if (sides[id] == 3) shared[id] = next++;
  }
  parallel_for(units.size(), [&](size_t i) {
    Unit& u = *units[i];
    u.weights.resize(u.term_ids.size());
    double squares = 0.0;
    for (size_t k = 0; k < u.term_ids.size(); ++k) {
      const int32_t id = u.term_ids[k];
      u.weights[k] = static_cast<double>(u.counts[k]) * idf[id];
      squares += u.weights[k] * u.weights[k];
      if (shared[id] >= 0) u.shared_terms.emplace_back(shared[id], static_cast<int32_t>(k));
    }
    u.norm = std::sqrt(squares);
    for (int32_t id : u.word_ids)
      if (shared[id] >= 0) u.shared_words.push_back(shared[id]);
  }, threads);
  std::map<NumericSet, int32_t> number_sets;
  for (Unit* u : units)
    u->number_set = number_sets.try_emplace(std::move(u->numbers), static_cast<int32_t>(number_sets.size())).first->second;
}

struct Candidate {
  const Unit* u1;
  const Unit* u2;
  double score;  // rounded
};

// The de-duplication of the host's deduplicate_semantic_matches on native
// records: best rounded score first (stable), a candidate kept when neither
// of its spans is used yet, the kept ones in (page1, start1, page2) order.
std::vector<SemanticMatch> keep_unused_spans(std::vector<Candidate> candidates, const UnitCut& cut1,
                                             const UnitCut& cut2) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  struct SpanHash {
    size_t operator()(const std::pair<int64_t, int64_t>& s) const {
      return std::hash<int64_t>()(s.first * 1000003 + s.second);
    }
  };
  std::unordered_set<std::pair<int64_t, int64_t>, SpanHash> used1, used2;
  std::vector<SemanticMatch> kept;
  for (const Candidate& c : candidates) {
    const UnitSpan& a = *c.u1->span;
    const UnitSpan& b = *c.u2->span;
    if (used1.count({a.start, a.end}) || used2.count({b.start, b.end})) continue;
    used1.insert({a.start, a.end});
    used2.insert({b.start, b.end});
    // Accepted pairs have equal numeric sets: their consistency is 1.0.
    kept.push_back({cut1.pages[a.page].page, cut2.pages[b.page].page, a.start, a.end, b.start, b.end,
                    a.content_start, a.content_end, b.content_start, b.content_end, a.table, c.score,
                    python_round(1.0, 4)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const SemanticMatch& a, const SemanticMatch& b) {
    if (a.page1 != b.page1) return a.page1 < b.page1;
    if (a.start1 != b.start1) return a.start1 < b.start1;
    return a.page2 < b.page2;
  });
  return kept;
}

}  // namespace

std::vector<SemanticMatch> find_semantic_matches(std::u32string_view text1, std::u32string_view text2,
                                                 const std::vector<CoveredSpan>& covered1,
                                                 const std::vector<CoveredSpan>& covered2,
                                                 const SemanticSettings& settings) {
  const unsigned threads = settings.threads ? settings.threads : available_processors();
  UnitCut cuts[2];
  parallel_for(2, [&](size_t k) { cuts[k] = cut_units(k == 0 ? text1 : text2, settings.min_length); }, threads);
  const UnitCut& cut1 = cuts[0];
  const UnitCut& cut2 = cuts[1];
  std::vector<Unit> units1 = uncovered_units(cut1, text1, covered1);
  std::vector<Unit> units2 = uncovered_units(cut2, text2, covered2);
  if (units1.empty() || units2.empty()) return {};

  const size_t n1 = units1.size();
  std::vector<Unit*> all;
  for (std::vector<Unit>* list : {&units1, &units2})
    for (Unit& u : *list) all.push_back(&u);
  std::atomic<size_t> next_unit{0};
  parallel_for(threads, [&](size_t) {
    TermMap seen;
    for (size_t i; (i = next_unit.fetch_add(1)) < all.size();) {
      poll_host_signals();  // the worker's share is the whole list: a stopped batch ends here
      read_unit(*all[i], seen);
    }
  }, threads);
  TermTable table;
  intern_terms(all, table, threads);
  weigh(all, n1, table.bound(), threads);
  size_t shared = 0;
  for (const Unit& u : units1)
    for (auto [index, pos] : u.shared_terms) shared = std::max(shared, static_cast<size_t>(index) + 1);

  // Rows are scored in parallel, each worker taking the next first-text
  // unit; results stay in generation order.
  PairScorer scorer(units1, units2, settings.threshold);
  std::vector<std::vector<PairScorer::Accepted>> rows(n1);
  std::atomic<size_t> next_row{0};
  parallel_for(
      threads,
      [&](size_t) {
        Scratch scratch(shared);
        for (size_t i; (i = next_row.fetch_add(1)) < n1;) {
          poll_host_signals();
          scorer.score_row(i, scratch, rows[i]);
        }
      },
      threads);

  std::vector<Candidate> candidates;
  for (size_t i = 0; i < n1; ++i)
    for (const auto& a : rows[i]) candidates.push_back({&units1[i], &units2[a.index2], python_round(a.score, 4)});
  return keep_unused_spans(std::move(candidates), cut1, cut2);
}

}  // namespace vexto::similarity
