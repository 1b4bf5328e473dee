/*
 * Keeps decoded images in a recency list, with an index of list iterators for lookup by key. Each
 * operation on the cache holds the mutex throughout, so list and index change together. Evicted
 * host arrays are only queued here, and a caller holding the GIL collects them through
 * take_released().
 */
#include "image/fingerprint/reader_cache.h"

namespace vexto::image {

ReaderCache::Hit ReaderCache::find(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return {};
  // Splicing relinks the node without copying it, so the iterator stored in the index stays valid.
  order_.splice(order_.begin(), order_, it->second);
  return {true, it->second->image, it->second->host_array};
}

SharedImage ReaderCache::insert(const std::string& key, SharedImage image) {
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
  if (it != index_.end()) return it->second->image;
  const size_t bytes = entry_bytes(key, image);
  const bool room = bytes_.make_room(bytes, order_.size(), kCapacity, [&] {
    Entry& oldest = order_.back();
    if (oldest.host_array != nullptr) released_.push_back(oldest.host_array);
    const size_t freed = oldest.bytes;
    // The index entry goes first, because its key is read from the list node that pop_back()
    // destroys.
    index_.erase(oldest.key);
    order_.pop_back();
    return freed;
  });
  if (!room) return image;  // larger than the bound by itself: read again next time
  order_.push_front(Entry{key, image, nullptr, bytes});
  index_.emplace(key, order_.begin());
  return image;
}

// The key twice (the list's and the index's), the decoded pixels, which
// the host's array shares, and the nodes around them.
size_t ReaderCache::entry_bytes(const std::string& key, const SharedImage& image) {
  size_t bytes = 2 * string_bytes(key) + sizeof(Entry) + 128;
  if (image) bytes += sizeof(cv::Mat) + image->total() * image->elemSize();
  return bytes;
}

bool ReaderCache::attach_host_array(const std::string& key, const SharedImage& image,
                                    PyObject* array) {
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
  // The entry may have been evicted or refilled since the caller's lookup; on false the caller
  // still owns its reference.
  if (it == index_.end() || it->second->image != image || it->second->host_array != nullptr) {
    return false;
  }
  it->second->host_array = array;
  return true;
}

std::vector<PyObject*> ReaderCache::take_released() {
  std::lock_guard lock(mu_);
  return std::exchange(released_, {});
}

std::string read_key(const std::string& path, const std::vector<std::string>& given) {
  std::string key = path;
  for (const std::string& g : given) {
    // The separator keeps path and arguments apart, so "a" with "b" differs from "ab" alone.
    key += '\x1f';
    key += g;
  }
  return key;
}

}  // namespace vexto::image
