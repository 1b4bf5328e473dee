// A bounded memo keyed by text, safe for concurrent use.
//
// Holds at most `capacity` entries and drops the least recently used one on
// overflow; a hit counts as a use. Values are shared, immutable and stay
// alive for as long as a caller holds them, even after eviction. The memo's
// own mutex guards only its bookkeeping: it is never held while a value is
// computed or destroyed, nor while key texts are compared.
#pragma once

#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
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
  bool operator==(const HashedText& o) const noexcept {
    return hash == o.hash && text.size() == o.text.size() &&
           (text.data() == o.text.data() ||
            std::memcmp(text.data(), o.text.data(), text.size() * sizeof(char32_t)) == 0);
  }
};

template <typename Value>
class TextMemo {
 public:
  using Ptr = std::shared_ptr<const Value>;

  explicit TextMemo(size_t capacity) : capacity_(capacity) {}
  TextMemo(const TextMemo&) = delete;
  TextMemo& operator=(const TextMemo&) = delete;

  // The stored value of `key` (now the most recently used), or null.
  Ptr find(const HashedText& key) {
    for (const Candidate& c : candidates(key).list) {
      if (c.key == key) {
        touch(c);
        return c.value;
      }
    }
    return nullptr;
  }

  // Stores `value` under `key` unless another caller stored one meanwhile
  // (the earlier entry stays, as the host's lru_cache keeps it). With
  // `key_owner`, an object that holds key.text, the entry shares that text
  // instead of copying it, and later lookups with the same text compare by
  // address.
  void insert(const HashedText& key, Ptr value, std::shared_ptr<const void> key_owner = nullptr) {
    HashedText stored_key = key;
    if (!key_owner) {
      auto copy = std::make_shared<const std::u32string>(key.text);
      stored_key = HashedText(*copy, key.hash);
      key_owner = std::move(copy);
    }
    Candidates seen = candidates(key);
    for (;;) {
      for (const Candidate& c : seen.list) {
        if (c.key == key) return;
      }
      Ptr evicted;  // released after the mutex
      std::shared_ptr<const void> evicted_owner;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (inserts_ == seen.inserts) {  // no entry arrived since the texts were compared
          if (index_.size() >= capacity_ && !order_.empty()) {
            evicted = std::move(order_.back().value);
            evicted_owner = std::move(order_.back().key_owner);
            erase_index(order_.back());
            order_.pop_back();
          }
          order_.push_front(Entry{std::move(key_owner), stored_key, std::move(value), ++inserts_});
          index_.emplace(key.hash, order_.begin());
          return;
        }
      }
      seen = candidates(key);
    }
  }

 private:
  struct Entry {
    std::shared_ptr<const void> key_owner;  // holds key.text
    HashedText key{std::u32string_view(), 0};
    Ptr value;
    uint64_t id;  // order of insertion, unique
  };
  // An entry whose hash and size equal a looked-up key's, copied out so its
  // text can be compared without the mutex.
  struct Candidate {
    std::shared_ptr<const void> key_owner;
    HashedText key;
    Ptr value;
    uint64_t hash;
    uint64_t id;
  };
  struct Candidates {
    std::vector<Candidate> list;
    uint64_t inserts;  // inserts_ when the list was taken
  };
  using Iterator = typename std::list<Entry>::iterator;

  Candidates candidates(const HashedText& key) {
    Candidates out;
    std::lock_guard<std::mutex> lock(mu_);
    out.inserts = inserts_;
    auto [first, last] = index_.equal_range(key.hash);
    for (auto it = first; it != last; ++it) {
      const Entry& e = *it->second;
      if (e.key.text.size() == key.text.size()) {
        out.list.push_back({e.key_owner, e.key, e.value, key.hash, e.id});
      }
    }
    return out;
  }

  // Marks a found entry as the most recently used, unless it left meanwhile.
  void touch(const Candidate& c) {
    std::lock_guard<std::mutex> lock(mu_);
    auto [first, last] = index_.equal_range(c.hash);
    for (auto it = first; it != last; ++it) {
      if (it->second->id == c.id) {
        order_.splice(order_.begin(), order_, it->second);
        return;
      }
    }
  }

  void erase_index(const Entry& entry) {
    auto [first, last] = index_.equal_range(entry.key.hash);
    for (auto it = first; it != last; ++it) {
      if (it->second->id == entry.id) {
        index_.erase(it);
        return;
      }
    }
  }

  const size_t capacity_;
  std::mutex mu_;
  uint64_t inserts_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_multimap<uint64_t, Iterator> index_;
};

}  // namespace vexto::approx
