// The shared, cached reader of stored images.
//
// Every stored image is fetched through the storage facade, decoded in memory
// by OpenCV and kept in one process-wide cache of the last 1000 reads, so the
// operations that look at one image in a request fetch and decode it once.
// Callable from any thread, with or without the GIL: the reader never waits
// for the GIL while it holds its lock.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace vexto::image {

// A decoded image shared by the cache and all its callers. Never modify it:
// clone it before drawing on it.
using SharedImage = std::shared_ptr<const cv::Mat>;

// The image at `path` as the host's `imread(path)` gives it: 8-bit BGR.
// nullptr when no attempt decoded an image (failures are not cached).
SharedImage read_image(const std::string& path);

// As the host's `imread(path, imstyle)` with the flag given positionally:
// a cache entry of its own, apart from read_image(path) even when `imstyle`
// is IMREAD_COLOR. IMREAD_GRAYSCALE gives one 8-bit channel.
SharedImage read_image(const std::string& path, int imstyle);

// While a scope lives, reads on its thread use a cache and lock of their
// own, as a child process of the host would: the streams run each image's
// task in one, so tasks on different threads decode in parallel and leave
// nothing in the process-wide cache. Scopes do not nest.
class ReaderScope {
 public:
  ReaderScope();
  ~ReaderScope();
  ReaderScope(const ReaderScope&) = delete;
  ReaderScope& operator=(const ReaderScope&) = delete;

 private:
  struct Domain;
  std::unique_ptr<Domain> domain_;
};

}  // namespace vexto::image
