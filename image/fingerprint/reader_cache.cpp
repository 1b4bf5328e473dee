#include "image/fingerprint/reader_cache.h"

namespace vexto::image {

ReaderCache::Hit ReaderCache::find(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return {};
  order_.splice(order_.begin(), order_, it->second);
  return {true, it->second->image, it->second->host_array};
}

SharedImage ReaderCache::insert(const std::string& key, SharedImage image) {
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
  if (it != index_.end()) return it->second->image;
  if (order_.size() >= kCapacity) {
    Entry& oldest = order_.back();
    if (oldest.host_array != nullptr) released_.push_back(oldest.host_array);
    index_.erase(oldest.key);
    order_.pop_back();
  }
  order_.push_front(Entry{key, image, nullptr});
  index_.emplace(key, order_.begin());
  return image;
}

bool ReaderCache::attach_host_array(const std::string& key, const SharedImage& image,
                                    PyObject* array) {
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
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
    key += '\x1f';
    key += g;
  }
  return key;
}

}  // namespace vexto::image
