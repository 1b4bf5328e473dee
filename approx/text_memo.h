// A bounded memo keyed by text, safe for concurrent use.
//
// Holds at most `capacity` entries and drops the least recently used one on
// overflow; a hit counts as a use. Values are shared, immutable and stay
// alive for as long as a caller holds them, even after eviction. The memo's
// own mutex guards only its bookkeeping: it is never held while a value is
// computed or destroyed.
#pragma once

#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vexto::approx {

// Hash of a text. Memo keys are whole page parts, looked up on every call: a
// text longer than 2 x kSample code points is hashed from its length, its
// end and kSample code points spread over it, since key equality decides
// anyway. Two independent lanes of two code points each per step.
inline uint64_t text_hash(std::u32string_view s) {
  constexpr size_t kSample = 256;
  constexpr uint64_t kMul = 0xBF58476D1CE4E5B9ull;
  uint64_t a = 0x9E3779B97F4A7C15ull ^ s.size(), b = 0xC2B2AE3D27D4EB4Full;
  auto mix = [](uint64_t h, uint64_t v) {
    h = (h ^ v) * kMul;
    return h ^ (h >> 31);
  };
  const char32_t* p = s.data();
  size_t i = 0;
  if (s.size() <= 2 * kSample) {
    for (; i + 4 <= s.size(); i += 4) {
      uint64_t v[2];
      std::memcpy(v, p + i, sizeof v);
      a = mix(a, v[0]);
      b = mix(b, v[1]);
    }
    for (; i < s.size(); ++i) a = mix(a, p[i]);
  } else {
    const size_t stride = s.size() / kSample;
    for (; i + stride < s.size(); i += 2 * stride) {
      a = mix(a, p[i]);
      b = mix(b, p[i + stride]);
    }
    for (i = s.size() - 16; i < s.size(); ++i) a = mix(a, p[i]);
  }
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
    std::lock_guard<std::mutex> lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->value;
  }

  // Stores `value` under `key` unless another caller stored one meanwhile
  // (the earlier entry stays, as the host's lru_cache keeps it). With
  // `key_owner`, an object that holds key.text, the entry shares that text
  // instead of copying it, and later lookups with the same text compare by
  // address.
  void insert(const HashedText& key, Ptr value, std::shared_ptr<const void> key_owner = nullptr) {
    Ptr evicted;  // released after the mutex
    std::lock_guard<std::mutex> lock(mu_);
    if (index_.count(key) != 0) return;
    if (index_.size() >= capacity_ && !order_.empty()) {
      evicted = std::move(order_.back().value);
      index_.erase(order_.back().key);
      order_.pop_back();
    }
    order_.emplace_front();
    Entry& entry = order_.front();
    entry.value = std::move(value);
    if (key_owner) {
      entry.key_owner = std::move(key_owner);
      entry.key = key;
    } else {
      entry.own_key = key.text;
      entry.key = HashedText(entry.own_key, key.hash);
    }
    index_.emplace(entry.key, order_.begin());
  }

 private:
  struct Entry {
    std::u32string own_key;
    std::shared_ptr<const void> key_owner;
    HashedText key{std::u32string_view(), 0};  // into own_key or key_owner
    Ptr value;
  };
  struct Hash {
    size_t operator()(const HashedText& k) const noexcept { return static_cast<size_t>(k.hash); }
  };
  const size_t capacity_;
  std::mutex mu_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<HashedText, typename std::list<Entry>::iterator, Hash> index_;
};

}  // namespace vexto::approx
