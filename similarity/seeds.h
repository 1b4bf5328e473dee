// Seeds: fixed-length runs of a text with its whitespace removed, and the
// maps that carry whitespace-free offsets back to the text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::similarity {

inline constexpr int kMinLcsLength = 10;

// A seed length raised to the minimum.
inline int64_t clamp_lcs_length(int64_t value) { return value < kMinLcsLength ? kMinLcsLength : value; }

// A text without its whitespace (`chars`) and, for each of its characters,
// the offset in the text it came from (`offsets`, strictly increasing).
struct CompactText {
  std::u32string chars;
  std::vector<int32_t> offsets;
};
CompactText make_compact(std::u32string_view text);

// Start and width in the text of the seed of `seed_length` compact
// characters at `compact_pos`: from its first to its last character.
struct SeedSpan {
  int32_t start;
  int32_t length;
};
inline SeedSpan seed_span(const std::vector<int32_t>& offsets, int32_t compact_pos, int32_t seed_length) {
  int32_t start = offsets[compact_pos];
  return {start, offsets[compact_pos + seed_length - 1] - start + 1};
}

// Dense identities of the distinct seeds of one or two compact texts: every
// window of `length` characters gets the id of its string, ids numbered in
// order of first appearance (text 0 first). Strings are compared, hashes only
// find candidates.
class SeedIds {
 public:
  SeedIds(std::u32string_view text0, std::u32string_view text1, int32_t length);
  explicit SeedIds(std::u32string_view text, int32_t length) : SeedIds(text, {}, length) {}

  int32_t length() const { return length_; }
  int32_t distinct() const { return distinct_; }
  // Distinct seeds of text k.
  int32_t count(int k) const { return count_[k]; }
  // Id of the window starting at compact position `pos` of text `k`.
  const std::vector<int32_t>& windows(int k) const { return windows_[k]; }
  // Whether seed `id` occurs in text `k`.
  bool occurs_in(int k, int32_t id) const { return (where_[id] >> k) & 1; }
  // The seed's first window: text and compact position.
  int first_text(int32_t id) const { return first_[id] < 0 ? 1 : 0; }
  int32_t first_pos(int32_t id) const { return first_[id] < 0 ? ~first_[id] : first_[id]; }

  // Renumbers the seeds of both texts to 0 .. shared() - 1 (order of first
  // appearance kept) and forgets what it knew of the others: afterwards
  // occurs_in and first_* answer for shared ids only.
  void keep_shared_first();
  int32_t shared() const { return shared_; }
  // Exchanges the roles of text 0 and text 1.
  void swap_texts();

 private:
  int32_t length_;
  int32_t distinct_ = 0;
  int32_t shared_ = 0;
  int32_t count_[2] = {0, 0};
  std::vector<int32_t> windows_[2];
  std::vector<int32_t> first_;  // position in text 0, or ~position in text 1
  std::vector<uint8_t> where_;  // bit k: occurs in text k
};

// Positions of each seed in one text, ascending: a compressed index over the
// seed ids, optionally restricted to ids for which `keep` holds.
class SeedPositions {
 public:
  template <typename Keep>
  SeedPositions(const std::vector<int32_t>& windows, int32_t distinct, Keep keep) : start_(distinct + 1, 0) {
    for (int32_t id : windows)
      if (keep(id)) ++start_[id + 1];
    for (int32_t id = 0; id < distinct; ++id) start_[id + 1] += start_[id];
    positions_.resize(start_[distinct]);
    std::vector<int32_t> fill(start_.begin(), start_.end() - 1);
    for (int32_t pos = 0; pos < static_cast<int32_t>(windows.size()); ++pos)
      if (keep(windows[pos])) positions_[fill[windows[pos]]++] = pos;
  }
  SeedPositions(const std::vector<int32_t>& windows, int32_t distinct)
      : SeedPositions(windows, distinct, [](int32_t) { return true; }) {}

  const int32_t* begin(int32_t id) const { return positions_.data() + start_[id]; }
  const int32_t* end(int32_t id) const { return positions_.data() + start_[id + 1]; }
  // Reorders each seed's positions by `key` (stable, so ascending within a key).
  template <typename Key>
  void sort_each_by(Key key);

 private:
  std::vector<int32_t> start_;
  std::vector<int32_t> positions_;
};

template <typename Key>
void SeedPositions::sort_each_by(Key key) {
  for (size_t id = 0; id + 1 < start_.size(); ++id) {
    int32_t* first = positions_.data() + start_[id];
    int32_t* last = positions_.data() + start_[id + 1];
    if (last - first > 1)
      std::stable_sort(first, last, [&](int32_t a, int32_t b) { return key(a) < key(b); });
  }
}

// A quick hash of a seed's characters for hash maps keyed by seed views.
struct SeedHash {
  size_t operator()(std::u32string_view seed) const {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (char32_t c : seed) h = (h ^ c) * 0x100000001b3ULL;
    return static_cast<size_t>(h ^ (h >> 32));
  }
};

// A seed and the compact position of its first window in a range.
struct SeedAt {
  int32_t id;
  int32_t pos;
};

// Distinct seeds below `limit` of the compact range [begin, end) of text
// `k` (windows that lie wholly inside it), in order of first appearance.
// `stamp` is scratch of `limit` entries reused across calls; `mark` must
// differ from every value written before (start from 1 with a zeroed stamp).
void distinct_seeds_in(const SeedIds& ids, int k, int32_t begin, int32_t end, int32_t limit,
                       std::vector<int32_t>& stamp, int32_t mark, std::vector<SeedAt>& out);

}  // namespace vexto::similarity
