#include "image/fingerprint/image_reader.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/stack_context.h"
#include "image/common/apart_calls.h"
#include "image/fingerprint/reader_cache.h"
#include "storage/storage.h"

namespace vexto::image {

namespace {

thread_local ReaderDomain* scoped_reader = nullptr;

void pause_between_attempts() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

}  // namespace

// Made at load, never on first use (see core/fork_safe.h); lives as long as
// the process. A forked child whose parent was changing the cache at the
// fork starts with an empty one (the old one left unreleased).
static ReaderDomain* g_process_reader = new ReaderDomain;
const bool g_reader_fork_hook = (vexto::at_fork_child([] {
  if (g_process_reader->cache.held_at_fork()) g_process_reader = new ReaderDomain;
}), true);

ReaderDomain& process_reader() {
  return *g_process_reader;
}

ReaderDomain& current_reader() { return scoped_reader != nullptr ? *scoped_reader : process_reader(); }

struct ReaderScope::Domain : ReaderDomain {};

ReaderScope::ReaderScope() : domain_(std::make_unique<Domain>()) { scoped_reader = domain_.get(); }

ReaderScope::~ReaderScope() { scoped_reader = nullptr; }

SharedImage read_image_keyed(ReaderDomain& reader, const std::string& key, const std::string& path,
                             int imstyle, int max_retries) {
  ReaderCache& cache = reader.cache;
  if (ReaderCache::Hit hit = cache.find(key); hit.found) return hit.image;

  // Error lines need the GIL: gather them and print once the lock is free,
  // so the lock is never held while waiting for the GIL.
  std::vector<std::pair<long, std::string>> errors;
  SharedImage image;
  {
    std::lock_guard lock(reader.lock);
    // Another thread may have read it while this one waited for the lock.
    if (ReaderCache::Hit hit = cache.find(key); hit.found) return hit.image;
    for (int attempt = 0; attempt < max_retries && !image; ++attempt) {
      long line = __LINE__ + 2;
      try {
        std::string bytes = storage::read_file(path);
        line = __LINE__ + 1;
        cv::Mat decoded = imdecode_apart(std::move(bytes), imstyle);
        if (!decoded.empty()) {
          image = std::make_shared<const cv::Mat>(std::move(decoded));
        } else {
          pause_between_attempts();
        }
      } catch (const std::exception& e) {
        errors.emplace_back(line, e.what());
        if (attempt < max_retries - 1) pause_between_attempts();
      }
    }
    // A failed read is remembered like any other: the same call answers
    // null at once, without new attempts, pauses or error lines. Stored
    // before the lock is released, so a waiting reader finds it.
    image = cache.insert(key, image);
  }
  for (const auto& [line, text] : errors) report_error(line, text);
  return image;
}

SharedImage read_image(const std::string& path) {
  return read_image_keyed(current_reader(), read_key(path, {}), path, cv::IMREAD_COLOR, 3);
}

SharedImage read_image(const std::string& path, int imstyle) {
  std::string style = "p";
  style += std::to_string(imstyle);
  return read_image_keyed(current_reader(), read_key(path, {style}), path, imstyle, 3);
}

}  // namespace vexto::image
