// A bounded memo keyed by text, safe for concurrent use.
//
// Holds at most `capacity` entries and drops the least recently used one on
// overflow; a hit counts as a use. Values are shared, immutable once stored,
// and stay alive for as long as a caller holds them, even after eviction. A
// value owns the text of its key (the entry's key is a view into it).
//
// Bookkeeping allocates nothing after construction: the entries live in one
// array, the LRU order is a list threaded through it by index, and the index
// is an open-addressing table of a fixed size, a quarter full at most, so a
// lookup reads one or two neighbouring slots. The memo's mutex guards only
// the bookkeeping: it is never held while a value is computed or destroyed,
// nor while a long key text is compared.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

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

// The memo's mutex. Its critical sections are a few probes and list links,
// taken by every lookup of many threads at once: a waiter spins briefly
// before it sleeps, as sleeping costs more than the wait.
class MemoMutex {
 public:
  MemoMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mu_, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  MemoMutex(const MemoMutex&) = delete;
  MemoMutex& operator=(const MemoMutex&) = delete;
  ~MemoMutex() { pthread_mutex_destroy(&mu_); }
  void lock() { pthread_mutex_lock(&mu_); }
  void unlock() { pthread_mutex_unlock(&mu_); }

 private:
  pthread_mutex_t mu_;
};

template <typename Value>
class TextMemo {
 public:
  using Ptr = std::shared_ptr<const Value>;

  explicit TextMemo(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
    size_t slots = 16;
    while (slots < 4 * capacity_) slots *= 2;
    slots_.assign(slots, Slot{});
    mask_ = slots - 1;
    entries_.reserve(capacity_);
  }
  TextMemo(const TextMemo&) = delete;
  TextMemo& operator=(const TextMemo&) = delete;

  // The stored value of `key` (now the most recently used), or null.
  Ptr find(const HashedText& key) {
    std::shared_ptr<Value> candidate;
    {
      std::lock_guard<MemoMutex> lock(mu_);
      for (size_t s = key.hash & mask_; slots_[s].entry != 0; s = (s + 1) & mask_) {
        if (slots_[s].hash != static_cast<uint32_t>(key.hash)) continue;
        Entry& e = entries_[slots_[s].entry - 1];
        if (e.key.hash != key.hash || e.key.text.size() != key.text.size()) continue;
        // Short texts, and texts that are the stored key itself, are compared
        // here; a long one outside the mutex, holding the value (which owns
        // the key's text) meanwhile. It counts as used at once: equal hash
        // and length with another text is a 64-bit collision.
        if (e.key.text.data() == key.text.data() || key.text.size() <= kCompareInside) {
          if (!e.key.same_text(key)) continue;
          touch(slots_[s].entry - 1);
          return e.value;
        }
        touch(slots_[s].entry - 1);
        candidate = e.value;
        break;
      }
    }
    if (!candidate) return nullptr;
    if (!key_of(*candidate, key).same_text(key)) return find_colliding(key);
    return candidate;
  }

  // Stores `value` under `key`, whose text `value` owns, unless an equal key
  // is stored already (the earlier entry stays, as the host's lru_cache keeps
  // it). Returns the value that made room, if any, for the caller to destroy
  // or reuse outside the mutex.
  std::shared_ptr<Value> insert(const HashedText& key, std::shared_ptr<Value> value) {
    std::lock_guard<MemoMutex> lock(mu_);
    size_t s = key.hash & mask_;
    for (; slots_[s].entry != 0; s = (s + 1) & mask_) {
      if (slots_[s].hash == static_cast<uint32_t>(key.hash) && entries_[slots_[s].entry - 1].key == key) return nullptr;
    }
    std::shared_ptr<Value> evicted;
    uint32_t e;
    if (entries_.size() < capacity_) {
      entries_.emplace_back();
      e = static_cast<uint32_t>(entries_.size() - 1);
    } else {
      e = tail_;
      unlink(e);
      erase_slot(e);
      evicted = std::move(entries_[e].value);
      // The slot found above may have moved up by the erase.
      for (s = key.hash & mask_; slots_[s].entry != 0;) s = (s + 1) & mask_;
    }
    entries_[e].key = key;
    entries_[e].value = std::move(value);
    slots_[s] = Slot{e + 1, static_cast<uint32_t>(key.hash)};
    push_front(e);
    return evicted;
  }

 private:
  static constexpr size_t kCompareInside = 512;
  static constexpr uint32_t kNil = UINT32_MAX;

  struct Slot {
    uint32_t entry = 0;  // index + 1; 0 for an empty slot
    uint32_t hash = 0;   // low bits of the key's hash: its home slot, and a first filter
  };
  struct Entry {
    HashedText key{std::u32string_view(), 0};
    std::shared_ptr<Value> value;
    uint32_t prev = kNil, next = kNil;  // towards the most and the least recently used
  };

  // The key `key` has in `value`: the same hash, the stored text.
  static HashedText key_of(const Value& value, const HashedText& key) { return HashedText(value.key(), key.hash); }

  // A lookup whose candidate was an equal hash and length but another text:
  // compares every such entry under the mutex (a 64-bit collision).
  Ptr find_colliding(const HashedText& key) {
    std::lock_guard<MemoMutex> lock(mu_);
    for (size_t s = key.hash & mask_; slots_[s].entry != 0; s = (s + 1) & mask_) {
      Entry& e = entries_[slots_[s].entry - 1];
      if (e.key == key) {
        touch(slots_[s].entry - 1);
        return e.value;
      }
    }
    return nullptr;
  }

  void unlink(uint32_t e) {
    Entry& x = entries_[e];
    if (x.prev != kNil) entries_[x.prev].next = x.next; else head_ = x.next;
    if (x.next != kNil) entries_[x.next].prev = x.prev; else tail_ = x.prev;
    x.prev = x.next = kNil;
  }
  void push_front(uint32_t e) {
    Entry& x = entries_[e];
    x.prev = kNil;
    x.next = head_;
    if (head_ != kNil) entries_[head_].prev = e; else tail_ = e;
    head_ = e;
  }
  void touch(uint32_t e) {
    if (head_ == e) return;
    unlink(e);
    push_front(e);
  }

  // Removes entry `e` from the index, shifting later members of its probe
  // run back so that no lookup stops early (no tombstones).
  void erase_slot(uint32_t e) {
    size_t hole = entries_[e].key.hash & mask_;
    while (slots_[hole].entry != e + 1) hole = (hole + 1) & mask_;
    for (size_t next = (hole + 1) & mask_; slots_[next].entry != 0; next = (next + 1) & mask_) {
      const size_t home = slots_[next].hash & mask_;
      // Moves back unless its home lies cyclically in (hole, next].
      const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
      if (stays) continue;
      slots_[hole] = slots_[next];
      hole = next;
    }
    slots_[hole] = Slot{};
  }

  const size_t capacity_;
  MemoMutex mu_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::vector<Entry> entries_;
  uint32_t head_ = kNil, tail_ = kNil;
};

}  // namespace vexto::approx
