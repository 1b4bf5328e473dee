// Interned terms: one id per distinct string.
//
// TermMap is an open-addressing map from string views to ints with O(1)
// clearing, for the per-text counting that runs millions of times;
// TermTable shares ids between the threads that read the texts of one
// comparison, its ids dense within each of its shards.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fork_safe.h"

namespace vexto::similarity {

inline uint64_t term_hash(std::u32string_view term) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ term.size();
  for (char32_t c : term) h = (h ^ c) * 0x100000001B3ULL;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  return h;
}

class TermMap {
 public:
  // The value stored for `term`, or `value` stored now: {value, added}.
  // `term` must outlive the entry.
  std::pair<int32_t, bool> insert(std::u32string_view term, uint64_t hash, int32_t value);
  // Forgets every entry, keeping the memory.
  void clear() {
    ++generation_;
    entries_.clear();
  }
  size_t size() const { return entries_.size(); }

 private:
  struct Slot {
    uint64_t hash;
    uint32_t generation;  // the slot is used when it equals the map's
    int32_t entry;
  };
  // Terms of up to four characters (every n-gram, most words) are compared
  // from the entry itself, without reaching into the text they came from.
  static constexpr size_t kInline = 4;
  struct Entry {
    uint32_t length;
    int32_t value;
    char32_t head[kInline];
    const char32_t* data;
    // Short keys make a library call per comparison cost more than the
    // comparison: plain loops.
    bool holds(std::u32string_view term) const {
      if (term.size() != length) return false;
      const char32_t* mine = length <= kInline ? head : data;
      for (uint32_t i = 0; i < length; ++i)
        if (mine[i] != term[i]) return false;
      return true;
    }
  };
  void grow();
  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
  uint32_t generation_ = 1;
};

class TermTable {
 public:
  static constexpr int kShards = 64;
  static int shard_of(uint64_t hash) { return static_cast<int>(hash >> 58); }

  // The id of `term`, which must outlive the table. Thread-safe.
  int32_t intern(std::u32string_view term) { return intern(term, term_hash(term)); }
  int32_t intern(std::u32string_view term, uint64_t hash) {
    Shard& shard = shards_[shard_of(hash)];
    std::lock_guard<std::mutex> lock(shard.mu);
    return add(shard, term, hash);
  }
  // The same for callers that give each shard to one thread at a time.
  int32_t intern_in_shard(std::u32string_view term, uint64_t hash) { return add(shards_[shard_of(hash)], term, hash); }

  // One past the largest id given so far.
  int32_t bound() const;

 private:
  struct Shard {
    vexto::Mutex mu;
    TermMap ids;
  };
  int32_t add(Shard& shard, std::u32string_view term, uint64_t hash) {
    const int32_t next = static_cast<int32_t>(shard.ids.size()) * kShards + shard_of(hash);
    return shard.ids.insert(term, hash, next).first;
  }
  std::array<Shard, kShards> shards_;
};

// The distinct terms of one text waiting for their table ids.
struct PendingTerms {
  std::vector<std::u32string_view> terms;
  std::vector<uint64_t> hashes;
  std::vector<int32_t> ids;  // filled by intern_all, in the order of `terms`

  void add(std::u32string_view term, uint64_t hash) {
    terms.push_back(term);
    hashes.push_back(hash);
  }
};

// Gives every text's terms their ids (and empties `terms` and `hashes`):
// each shard is filled by one thread, so the table takes no lock, and the
// ids do not depend on scheduling.
void intern_all(const std::vector<PendingTerms*>& texts, TermTable& table, unsigned threads);

}  // namespace vexto::similarity
