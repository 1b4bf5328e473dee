// A bounded memo keyed by text, safe for concurrent use.
//
// Holds at most `capacity` entries and at most the bytes of its CacheBytes
// bound, and drops the least recently used entries to make room; a hit
// counts as a use. Values are shared, immutable once stored,
// and stay alive for as long as a caller holds them, even after eviction. A
// value owns the text of its key (the entry's key is a view into it) and
// carries the memo's record of its last use (MemoValue).
//
// A lookup takes no lock of the memo's: it probes the index, copies the
// entry's value (Entry::load), checks the value's own key, and stamps the value with the
// time of its use (stamp). Only a store takes the memo's mutex.
// The least recently used entry is the one with the lowest stamp: entries
// wait in a queue in the order they were stored, and one found at the head
// of the queue that was used since moves to a heap ordered by last use, so
// an eviction reads the head of the queue and the top of the heap. The
// memo's structures never grow after construction: the entries, the queue,
// the heap and the list of free entries are fixed in size, and the index is an open-addressing table a quarter full at
// most, so a lookup reads one or two neighbouring slots. Entries whose
// values left to make room for bytes are used again first.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cache_bytes.h"
#include "core/fork_safe.h"

namespace vexto::approx {

// Hash of a whole text. Page parts often share their length and most of
// their characters, so every code point counts. Two independent lanes of two
// code points each per step.
inline uint64_t text_hash(std::u32string_view s) {
  constexpr uint64_t kMul = 0xBF58476D1CE4E5B9ull;
  uint64_t a = 0x9E3779B97F4A7C15ull ^ s.size(), b = 0xC2B2AE3D27D4EB4Full;
  auto mix = [](uint64_t h, uint64_t v) {
    h = (h ^ v) * kMul;
    return h ^ (h >> 31);
  };
  // Pointer bounds rather than an index: gcc cannot bound an index loop
  // over char32_t and warns of an overflowing iteration.
  const char32_t* p = s.data();
  const char32_t* const end = p + s.size();
  for (; end - p >= 4; p += 4) {
    uint64_t v[2];
    std::memcpy(v, p, sizeof v);
    a = mix(a, v[0]);
    b = mix(b, v[1]);
  }
  for (; p != end; ++p) a = mix(a, *p);
  return mix(a, b);
}

// A text with its hash, computed once by the caller.
struct HashedText {
  explicit HashedText(std::u32string_view t) : text(t), hash(text_hash(t)) {}
  HashedText(std::u32string_view t, uint64_t h) : text(t), hash(h) {}
  std::u32string_view text;
  uint64_t hash;
  bool same_text(const HashedText& o) const noexcept {
    return text.data() == o.text.data() ||
           std::memcmp(text.data(), o.text.data(), text.size() * sizeof(char32_t)) == 0;
  }
  bool operator==(const HashedText& o) const noexcept {
    return hash == o.hash && text.size() == o.text.size() && same_text(o);
  }
};

// What the memo keeps in each of its values: the stamp of its last use and
// the hash of its key, set when it is stored.
class MemoValue {
 public:
  uint64_t memo_hash() const { return memo_hash_; }

 private:
  template <typename>
  friend class TextMemo;
  mutable std::atomic<uint64_t> last_use_{0};
  uint64_t memo_hash_ = 0;
  size_t memo_bytes_ = 0;  // counted when stored
};

template <typename Value>
class TextMemo {
 public:
  using Ptr = std::shared_ptr<const Value>;

  TextMemo(size_t capacity, size_t max_bytes)
      : capacity_(capacity == 0 ? 1 : capacity),
        bytes_(max_bytes),
        entries_(new Entry[capacity_]),
        queue_(new uint32_t[capacity_]) {
    size_t slots = 16;
    while (slots < 4 * capacity_) slots *= 2;
    slots_.reset(new std::atomic<uint64_t>[slots]);
    for (size_t i = 0; i < slots; ++i) slots_[i].store(0, std::memory_order_relaxed);
    mask_ = slots - 1;
    heap_.reserve(capacity_);
    free_.reserve(capacity_);
  }
  TextMemo(const TextMemo&) = delete;
  TextMemo& operator=(const TextMemo&) = delete;

  // The stored value of `key` (now the most recently used), or null.
  Ptr find(const HashedText& key) {
    for (int attempt = 0;; ++attempt) {
      const uint64_t version = erasures_.load(std::memory_order_acquire);
      for (size_t s = key.hash & mask_;; s = (s + 1) & mask_) {
        const uint64_t slot = slots_[s].load(std::memory_order_acquire);
        if (slot == 0) break;
        if (static_cast<uint32_t>(slot) != static_cast<uint32_t>(key.hash)) continue;
        std::shared_ptr<Value> value = entries_[(slot >> 32) - 1].load();
        if (value && holds(*value, key)) {
          stamp(*value);
          return value;
        }
      }
      // An erasure shifts later slots of a probe run back: a lookup that
      // overlapped one may have missed its key, and looks again.
      std::atomic_thread_fence(std::memory_order_acquire);
      if (version % 2 == 0 && erasures_.load(std::memory_order_relaxed) == version) return nullptr;
      if (attempt == 2) {
        std::lock_guard<std::mutex> lock(mu_);
        const size_t s = locate(key);
        if (s == kNone) return nullptr;
        Ptr value = entries_[entry_of(s)].load();
        stamp(*value);
        return value;
      }
    }
  }

  // Stores `value`, of `bytes`, under `key`, whose text `value` owns,
  // unless an equal key is stored already (the earlier entry stays, as the
  // host's lru_cache keeps it) or the value alone is over the byte bound.
  // Returns the values that made room, for the caller to destroy or reuse
  // outside the mutex.
  std::vector<std::shared_ptr<Value>> insert(const HashedText& key, std::shared_ptr<Value> value, size_t bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::shared_ptr<Value>> evicted;
    if (locate(key) != kNone) return evicted;
    const bool room = bytes_.make_room(bytes, count_, capacity_, [&] {
      const uint32_t old = take_least_recently_used();
      erase_slot(old);
      const size_t freed = entries_[old].stored->memo_bytes_;
      entries_[old].stored = nullptr;
      evicted.push_back(entries_[old].exchange(nullptr));
      free_.push_back(old);
      --count_;
      return freed;
    });
    if (!room) return evicted;
    uint32_t e;
    if (!free_.empty()) {
      e = free_.back();
      free_.pop_back();
    } else {
      e = static_cast<uint32_t>(size_++);
    }
    ++count_;
    Entry& entry = entries_[e];
    value->memo_hash_ = key.hash;
    value->memo_bytes_ = bytes;
    entry.queued = (clock_.fetch_add(1, std::memory_order_relaxed) + 1) << 32;
    value->last_use_.store(entry.queued, std::memory_order_relaxed);
    entry.stored = value.get();
    entry.exchange(std::move(value));
    size_t s = key.hash & mask_;
    while (slots_[s].load(std::memory_order_relaxed) != 0) s = (s + 1) & mask_;
    slots_[s].store((static_cast<uint64_t>(e) + 1) << 32 | static_cast<uint32_t>(key.hash), std::memory_order_release);
    queue_[(queue_head_ + queue_size_++) % capacity_] = e;
    return evicted;
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;

  struct Entry {
    // A copy of the value, or a swap, under the entry's own spin lock: it
    // is held for a reference count's increment and never while a value is
    // destroyed.
    std::shared_ptr<Value> load() const {
      lock();
      std::shared_ptr<Value> v = value;
      busy.store(false, std::memory_order_release);
      return v;
    }
    std::shared_ptr<Value> exchange(std::shared_ptr<Value> v) {
      lock();
      value.swap(v);
      busy.store(false, std::memory_order_release);
      return v;
    }
    void lock() const {
      while (busy.exchange(true, std::memory_order_acquire)) {
        while (busy.load(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        }
      }
    }

    mutable std::atomic<bool> busy{false};
    std::shared_ptr<Value> value;  // under `busy`
    // Under the mutex only: the stored value (alive while `value` holds it),
    // and the stamp it had when it joined the queue or the heap.
    Value* stored = nullptr;
    uint64_t queued = 0;
  };

  // Whether `value` is stored under `key`; its key text is immutable.
  static bool holds(const Value& value, const HashedText& key) {
    return value.memo_hash() == key.hash && value.key().size() == key.text.size() &&
           key.same_text(HashedText(value.key(), key.hash));
  }

  // Raises the value's stamp to that of a use now; stamps only grow. A use's
  // stamp holds the memo's count of stores in its high half, so that it is
  // newer than every entry stored before it, and the calling thread's own
  // count of uses in its low half, so that one thread's uses keep their
  // order. Uses by several threads between two stores count as at once: a
  // hit reads the shared count and writes only its value.
  void stamp(const Value& value) {
    thread_local uint32_t uses = 0;
    const uint64_t now = clock_.load(std::memory_order_relaxed) << 32 | ++uses;
    uint64_t seen = value.last_use_.load(std::memory_order_relaxed);
    while (seen < now && !value.last_use_.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
  }

  static uint32_t entry_of_slot(uint64_t slot) { return static_cast<uint32_t>(slot >> 32) - 1; }
  uint32_t entry_of(size_t s) const { return entry_of_slot(slots_[s].load(std::memory_order_relaxed)); }
  uint64_t last_use(uint32_t e) const { return entries_[e].stored->last_use_.load(std::memory_order_relaxed); }

  // Under the mutex: the slot of `key`, or kNone.
  size_t locate(const HashedText& key) const {
    for (size_t s = key.hash & mask_;; s = (s + 1) & mask_) {
      const uint64_t slot = slots_[s].load(std::memory_order_relaxed);
      if (slot == 0) return kNone;
      if (static_cast<uint32_t>(slot) == static_cast<uint32_t>(key.hash) && holds(*entries_[entry_of_slot(slot)].stored, key)) {
        return s;
      }
    }
  }

  // Under the mutex, with an entry stored: removes the entry with the
  // lowest stamp from the queue or the heap and returns it. The queue is in
  // stamp order of joining; an entry's stamp only grows after it joined.
  uint32_t take_least_recently_used() {
    const auto later = [](const std::pair<uint64_t, uint32_t>& a, const std::pair<uint64_t, uint32_t>& b) {
      return a.first > b.first;
    };
    for (;;) {
      while (queue_size_ != 0) {
        const uint32_t e = queue_[queue_head_];
        const uint64_t used = last_use(e);
        if (used == entries_[e].queued) break;
        queue_head_ = (queue_head_ + 1) % capacity_;
        --queue_size_;
        entries_[e].queued = used;
        heap_.emplace_back(used, e);
        std::push_heap(heap_.begin(), heap_.end(), later);
      }
      if (!heap_.empty()) {
        const uint32_t e = heap_.front().second;
        const uint64_t used = last_use(e);
        if (used != heap_.front().first) {
          std::pop_heap(heap_.begin(), heap_.end(), later);
          heap_.back().first = entries_[e].queued = used;
          std::push_heap(heap_.begin(), heap_.end(), later);
          continue;
        }
      }
      if (queue_size_ != 0 && (heap_.empty() || entries_[queue_[queue_head_]].queued < heap_.front().first)) {
        const uint32_t e = queue_[queue_head_];
        queue_head_ = (queue_head_ + 1) % capacity_;
        --queue_size_;
        return e;
      }
      std::pop_heap(heap_.begin(), heap_.end(), later);
      const uint32_t e = heap_.back().second;
      heap_.pop_back();
      return e;
    }
  }

  // Removes entry `e` from the index, shifting later members of its probe
  // run back so that no lookup stops early (no tombstones). Lookups running
  // meanwhile see the erasure count odd or changed.
  void erase_slot(uint32_t e) {
    erasures_.store(erasures_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    size_t hole = entries_[e].stored->memo_hash() & mask_;
    while (entry_of(hole) != e) hole = (hole + 1) & mask_;
    for (size_t next = (hole + 1) & mask_;; next = (next + 1) & mask_) {
      const uint64_t slot = slots_[next].load(std::memory_order_relaxed);
      if (slot == 0) break;
      const size_t home = static_cast<uint32_t>(slot) & mask_;
      // Moves back unless its home lies cyclically in (hole, next].
      const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
      if (stays) continue;
      slots_[hole].store(slot, std::memory_order_relaxed);
      hole = next;
    }
    slots_[hole].store(0, std::memory_order_relaxed);
    erasures_.store(erasures_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  const size_t capacity_;
  CacheBytes bytes_;  // under the mutex
  vexto::Mutex mu_;
  std::unique_ptr<Entry[]> entries_;
  std::unique_ptr<std::atomic<uint64_t>[]> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;   // entries ever used
  size_t count_ = 0;  // entries holding a value
  std::vector<uint32_t> free_;  // entries whose value left to make room
  std::atomic<uint64_t> clock_{0};     // stores so far
  std::atomic<uint64_t> erasures_{0};  // odd while an erasure shifts slots
  std::unique_ptr<uint32_t[]> queue_;   // a ring of entries in stamp order
  size_t queue_head_ = 0, queue_size_ = 0;
  std::vector<std::pair<uint64_t, uint32_t>> heap_;  // (stamp, entry), lowest stamp on top
};

}  // namespace vexto::approx
