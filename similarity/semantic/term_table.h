// Interned terms: one id per distinct string, shared by the threads that
// read the texts of one comparison. Ids are dense within each of the
// shards, so arrays indexed by id stay small.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "similarity/seeds.h"

namespace vexto::similarity {

class TermTable {
 public:
  // The id of `term`, which must outlive the table. Thread-safe.
  int32_t intern(std::u32string_view term) {
    size_t hash = SeedHash()(term);
    Shard& shard = shards_[hash % kShards];
    std::lock_guard<std::mutex> lock(shard.mu);
    auto [it, added] = shard.ids.try_emplace(term, 0);
    if (added) it->second = static_cast<int32_t>(shard.ids.size() - 1) * kShards + static_cast<int32_t>(hash % kShards);
    return it->second;
  }

  // One past the largest id given so far.
  int32_t bound() const {
    size_t most = 0;
    for (const Shard& s : shards_) most = std::max(most, s.ids.size());
    return static_cast<int32_t>(most * kShards);
  }

 private:
  static constexpr int kShards = 64;
  struct Shard {
    std::mutex mu;
    std::unordered_map<std::u32string_view, int32_t, SeedHash> ids;
  };
  std::array<Shard, kShards> shards_;
};

}  // namespace vexto::similarity
