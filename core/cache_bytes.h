// The bytes a cache of ours holds, against one bound for every cache.
//
// Each cache counts the bytes of its entries in a CacheBytes and, before it
// stores one, lets its oldest entries go until both its count of entries
// and its bytes leave room (make_room). The bound of each cache's bytes is
// the setting [start] cache_max_bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace vexto {

// The most bytes one cache may hold: sorvan.ini [start] cache_max_bytes
// (128 MiB when absent; 0 keeps nothing). Read once, at the import of the
// modules that read the settings (GIL held; throws the settings error of a
// bad value); never from a static's constructor.
size_t cache_max_bytes();

// Under the cache's own lock, as its entries are.
class CacheBytes {
 public:
  // The bound of the setting, looked up at the first store: a cache made
  // while the library loads (a static of ours) reads no settings then, when
  // the loader's lock is held and host code must not run.
  static constexpr size_t kFromSettings = ~size_t{0};

  CacheBytes() : bound_(kFromSettings) {}
  explicit CacheBytes(size_t bound) : bound_(bound) {}

  size_t held() const { return held_; }
  size_t bound() {
    if (bound_ == kFromSettings) bound_ = cache_max_bytes();
    return bound_;
  }

  // Room for an entry of `bytes` in a cache holding `count` entries, at
  // most `max_count`: calls `evict_oldest()`, which removes the cache's
  // oldest entry and returns its bytes, while the cache is full by count or
  // by bytes, then counts the entry. False, evicting nothing, for an entry
  // larger than the bound by itself: the cache does not store it.
  template <class EvictOldest>
  bool make_room(size_t bytes, size_t count, size_t max_count, EvictOldest evict_oldest) {
    const size_t most = bound();
    if (bytes > most || max_count == 0) return false;
    while (count > 0 && (count >= max_count || held_ + bytes > most)) {
      release(evict_oldest());
      --count;
    }
    held_ += bytes;
    return true;
  }

  // An entry of `bytes` left the cache.
  void release(size_t bytes) { held_ -= std::min(held_, bytes); }
  void clear() { held_ = 0; }

 private:
  size_t bound_;
  size_t held_ = 0;
};

// The bytes of a string a cache keeps, with its storage.
template <class Char>
size_t string_bytes(const std::basic_string<Char>& s) {
  return sizeof s + (s.capacity() + 1) * sizeof(Char);
}

}  // namespace vexto
