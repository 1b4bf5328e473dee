// A map bounded in entries and in bytes (CacheBytes) whose entries lapse a
// fixed time after they were last stored; when full, lapsed entries go
// first, then the least recently used ones. Every operation takes the
// cache's own mutex, so threads may share it.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/cache_bytes.h"
#include "core/fork_safe.h"

namespace vexto::llm {

inline double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class V>
class TtlCache {
 public:
  using Clock = std::function<double()>;

  TtlCache(size_t capacity, double lifetime_seconds, size_t max_bytes, Clock clock = monotonic_seconds)
      : capacity_(capacity), lifetime_(lifetime_seconds), clock_(std::move(clock)), bytes_(max_bytes) {}

  size_t capacity() const { return capacity_; }
  double lifetime() const { return lifetime_; }

  // A read refreshes the use order, not the lifetime.
  std::optional<V> get(const std::string& key) {
    std::lock_guard<std::mutex> hold(mutex_);
    expire(clock_());
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    use_order_.splice(use_order_.end(), use_order_, it->second.use);
    return it->second.value;
  }

  void set(const std::string& key, V value) {
    std::lock_guard<std::mutex> hold(mutex_);
    double now = clock_();
    expire(now);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      it->second.value = std::move(value);
      it->second.expires = now + lifetime_;
      use_order_.splice(use_order_.end(), use_order_, it->second.use);
      store_order_.splice(store_order_.end(), store_order_, it->second.store);
      return;
    }
    insert(key, std::move(value), now);
  }

  // The stored value, or `make()` stored now, as one step.
  V get_or_store(const std::string& key, const std::function<V()>& make) {
    std::lock_guard<std::mutex> hold(mutex_);
    double now = clock_();
    expire(now);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      use_order_.splice(use_order_.end(), use_order_, it->second.use);
      return it->second.value;
    }
    V value = make();
    insert(key, value, now);
    return value;
  }

  bool erase_key(const std::string& key) {
    std::lock_guard<std::mutex> hold(mutex_);
    expire(clock_());
    if (entries_.find(key) == entries_.end()) return false;
    erase(key);
    return true;
  }

  size_t size() {
    std::lock_guard<std::mutex> hold(mutex_);
    expire(clock_());
    return entries_.size();
  }

  void clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    entries_.clear();
    use_order_.clear();
    store_order_.clear();
    bytes_.clear();
  }

 private:
  struct Entry {
    V value;
    double expires;
    std::list<std::string>::iterator use;
    std::list<std::string>::iterator store;
  };

  // Entries lapse in the order they were stored, the lifetime being fixed.
  void expire(double now) {
    while (!store_order_.empty()) {
      auto it = entries_.find(store_order_.front());
      if (it->second.expires > now) break;
      erase(std::string(it->first));
    }
  }

  // An entry's key is held three times (the map's and both orders'), with
  // the nodes around it.
  static size_t entry_bytes(const std::string& key) { return 3 * string_bytes(key) + sizeof(Entry) + sizeof(V) + 96; }

  void insert(const std::string& key, V value, double now) {
    // erase() gives the bytes back itself.
    if (!bytes_.make_room(entry_bytes(key), entries_.size(), capacity_, [&] {
          erase(std::string(use_order_.front()));
          return size_t{0};
        })) {
      return;
    }
    use_order_.push_back(key);
    store_order_.push_back(key);
    entries_.emplace(key, Entry{std::move(value), now + lifetime_, std::prev(use_order_.end()),
                                std::prev(store_order_.end())});
  }

  void erase(const std::string& key) {
    bytes_.release(entry_bytes(key));
    auto it = entries_.find(key);
    use_order_.erase(it->second.use);
    store_order_.erase(it->second.store);
    entries_.erase(it);
  }

  const size_t capacity_;
  const double lifetime_;
  const Clock clock_;
  vexto::Mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> use_order_;    // least recently used first
  std::list<std::string> store_order_;  // earliest stored first
  CacheBytes bytes_;
};

}  // namespace vexto::llm
