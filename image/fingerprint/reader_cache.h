// The reader's least-recently-used cache of decoded images.
//
// Keys spell the call as the host made it (see read_key), so a call with the
// path alone and one with the flag given are separate entries. Each entry may
// also hold the host's read-only array of its image, so every host caller of
// one key gets the same array object; arrays of evicted entries are released
// later by a thread that holds the GIL.
#pragma once

#include <Python.h>

#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/cache_bytes.h"
#include "core/fork_safe.h"
#include "image/fingerprint/image_reader.h"

namespace vexto::image {

class ReaderCache {
 public:
  static constexpr size_t kCapacity = 1000;

  // At most kCapacity entries and `max_bytes` of images and keys.
  explicit ReaderCache(size_t max_bytes = CacheBytes::kFromSettings) : bytes_(max_bytes) {}

  struct Hit {
    bool found = false;  // an entry exists; its image is null for a failed read
    SharedImage image;
    PyObject* host_array = nullptr;  // borrowed; valid while the GIL is held
  };

  // The entry of `key`, made the most recently used; a Hit with `found`
  // false on a miss.
  Hit find(const std::string& key);

  // Adds `image` (null for a read that failed) under `key` unless an entry
  // was added meanwhile; returns the image the cache holds for `key`
  // afterwards.
  SharedImage insert(const std::string& key, SharedImage image);

  // Gives the entry of `key` its host array (a new reference the cache now
  // owns) when it still holds `image`; returns false otherwise.
  bool attach_host_array(const std::string& key, const SharedImage& image, PyObject* array);

  // Host arrays of evicted entries, to be released with the GIL held.
  std::vector<PyObject*> take_released();

  // Whether a thread was changing the cache at the last fork (in the child).
  bool held_at_fork() const { return mu_.held_at_fork(); }

 private:
  struct Entry {
    std::string key;
    SharedImage image;
    PyObject* host_array = nullptr;
    size_t bytes = 0;
  };
  static size_t entry_bytes(const std::string& key, const SharedImage& image);

  vexto::Mutex mu_;
  CacheBytes bytes_;  // under mu_
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  std::vector<PyObject*> released_;
};

// One reader's state: its cache and the lock that serialises its uncached
// reads.
struct ReaderDomain {
  ReaderCache cache;
  vexto::Mutex lock;
};

// The process-wide reader, which the host's `imread` always uses.
ReaderDomain& process_reader();

// The reader of the calling thread: its ReaderScope's, else the process's.
ReaderDomain& current_reader();

// The cache key of a read: the path, then each argument the caller gave,
// positional ones as "p<value>", keyword ones as "k<name>=<value>".
std::string read_key(const std::string& path, const std::vector<std::string>& given);

// Reads under `key` in `reader`: a cache hit (null when the read failed
// before), or the storage read with its retries, whose result, null
// included, is then kept.
SharedImage read_image_keyed(ReaderDomain& reader, const std::string& key, const std::string& path, int imstyle,
                             int max_retries);

}  // namespace vexto::image
