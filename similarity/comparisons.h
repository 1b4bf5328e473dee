// The two comparisons of a pair of cleaned texts and the quick similarity
// that chooses between them. Pure C++: callers release the GIL around them.
#pragma once

#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "similarity/matches.h"
#include "similarity/seeds.h"

namespace vexto::similarity {

// Two texts and their seed work at one seed length, computed once and
// shared by every step of a comparison. Only the seeds both texts hold keep
// their identities (SeedIds::keep_shared_first): nothing else needs them.
class TextPair {
 public:
  // `lined1` and `lined2`: each text preceded by a line feed.
  TextPair(std::u32string lined1, std::u32string lined2, int64_t lcs_length);

  // The texts; each is preceded in memory by a line feed (see `lined`).
  std::u32string_view text(int k) const { return std::u32string_view(lined_[k]).substr(1); }
  // A line feed followed by the text: what the page split works on.
  std::u32string_view lined(int k) const { return lined_[k]; }
  // Text offset of each character of the text without whitespace.
  const std::vector<int32_t>& compact_offsets(int k) const { return offsets_[k]; }
  int32_t compact_index_at(int k, int32_t offset) const;
  int32_t lcs_length() const { return lcs_length_; }
  const SeedIds& seeds() const { return *seeds_; }
  // Exchanges the two texts and everything derived from them.
  void swap_texts();

 private:
  std::u32string lined_[2];
  std::vector<int32_t> offsets_[2];
  int32_t lcs_length_;
  std::unique_ptr<SeedIds> seeds_;
};

// Seconds per named stage, in the order recorded.
class StageTimes {
 public:
  struct Stage {
    std::string name;
    double seconds;
    bool integer_zero;  // a stage that did not run, reported as the integer 0
  };
  StageTimes() : start_(std::chrono::steady_clock::now()) {}
  void restart() { start_ = std::chrono::steady_clock::now(); }
  // Records the time since the last restart under `name` and restarts.
  void record(const char* name);
  void record_not_run(const char* name) { stages_.push_back({name, 0, true}); }
  const std::vector<Stage>& stages() const { return stages_; }

 private:
  std::chrono::steady_clock::time_point start_;
  std::vector<Stage> stages_;
};

struct Comparison {
  std::vector<Match> matches;
  int64_t pages_processed = 0;
};

// The first stage of each comparison includes the seed work of `pair`
// when `times` was started before the pair was made.

// Seed-and-extend: every seed of each file-1 page paired with every
// occurrence in file 2, extended, cut at page breaks, de-duplicated, merged.
Comparison compare_seed_and_extend(const TextPair& pair, StageTimes& times);

// Same-page: page N against page N only; identical pages match whole.
Comparison compare_same_pages(const TextPair& pair, StageTimes& times);

// Share of common distinct seeds (the larger of the two shares) and the line
// count of text 1. A share with no seeds under it is the integer 0.
struct Assessment {
  double similarity;
  bool similarity_is_int;
  int64_t lines;
};
Assessment assess_similarity(const TextPair& pair);

}  // namespace vexto::similarity
