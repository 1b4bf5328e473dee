#include "similarity/semantic/term_table.h"

#include <algorithm>
#include <atomic>

#include "core/host_signals.h"
#include "core/thread_pool.h"

namespace vexto::similarity {

std::pair<int32_t, bool> TermMap::insert(std::u32string_view term, uint64_t hash, int32_t value) {
  if ((entries_.size() + 1) * 4 > slots_.size() * 3) grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.generation != generation_) {
      s = {hash, generation_, static_cast<int32_t>(entries_.size())};
      Entry e{static_cast<uint32_t>(term.size()), value, {}, term.data()};
      std::copy_n(term.begin(), std::min(term.size(), kInline), e.head);
      entries_.push_back(e);
      return {value, true};
    }
    if (s.hash == hash && entries_[s.entry].holds(term)) return {entries_[s.entry].value, false};
  }
}

void TermMap::grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{0, 0, 0});
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.generation != generation_) continue;
    size_t i = s.hash & mask;
    while (slots_[i].generation == generation_) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

int32_t TermTable::bound() const {
  size_t most = 0;
  for (const Shard& s : shards_) most = std::max(most, s.ids.size());
  return static_cast<int32_t>(most * kShards);
}

void intern_all(const std::vector<PendingTerms*>& texts, TermTable& table, unsigned threads) {
  // Each text's terms laid out shard by shard, so a shard's pass reads them
  // in order.
  struct Item {
    std::u32string_view term;
    uint64_t hash;
    int32_t index;
  };
  std::vector<std::vector<Item>> grouped(texts.size());
  std::vector<std::array<int32_t, TermTable::kShards + 1>> starts(texts.size());
  parallel_for(texts.size(), [&](size_t t) {
    PendingTerms& p = *texts[t];
    auto& start = starts[t];
    start.fill(0);
    for (uint64_t h : p.hashes) ++start[TermTable::shard_of(h) + 1];
    for (int k = 0; k < TermTable::kShards; ++k) start[k + 1] += start[k];
    std::array<int32_t, TermTable::kShards> fill;
    std::copy(start.begin(), start.end() - 1, fill.begin());
    grouped[t].resize(p.hashes.size());
    for (size_t k = 0; k < p.hashes.size(); ++k)
      grouped[t][fill[TermTable::shard_of(p.hashes[k])]++] = {p.terms[k], p.hashes[k], static_cast<int32_t>(k)};
    p.ids.assign(p.hashes.size(), -1);
    std::vector<std::u32string_view>().swap(p.terms);  // the grouped items hold them now
    std::vector<uint64_t>().swap(p.hashes);
  }, threads);
  std::atomic<int> next_shard{0};
  parallel_for(threads, [&](size_t) {
    for (int s; (s = next_shard.fetch_add(1)) < TermTable::kShards;) {
      poll_host_signals();
      for (size_t t = 0; t < texts.size(); ++t) {
        std::vector<int32_t>& ids = texts[t]->ids;
        const Item* item = grouped[t].data();
        for (int32_t j = starts[t][s]; j < starts[t][s + 1]; ++j) ids[item[j].index] = table.intern_in_shard(item[j].term, item[j].hash);
      }
    }
  }, threads);
}

}  // namespace vexto::similarity
