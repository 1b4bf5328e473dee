// Releasing large results away from the path that returns or raises.
//
// Freeing a container of millions of host objects takes a second or more. A
// call that Ctrl-C ends midway would free its half-built result before the
// KeyboardInterrupt reaches the host; so such a result, and any large native
// structure a call is done with, is handed to a thread of its own that frees
// it (host objects with the GIL, in slices of a few milliseconds).
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <utility>

#include "core/thread_pool.h"

namespace vexto::similarity {

// Releases `object`, ours alone (a large list, set or dict we built, with
// the large lists, sets and dicts it alone holds), on a thread of its own.
// Call with the GIL.
void release_apart(pybind11::object object) noexcept;

// Fills `container` with fill(container) and returns it; a container that
// fill leaves half-built by an exception (Ctrl-C midway) is released apart
// as the exception passes on.
template <typename Container, typename Fill>
Container filled_apart(Container container, Fill fill) {
  try {
    fill(container);
  } catch (...) {
    release_apart(std::move(container));
    throw;
  }
  return container;
}

// Destroys `value` (a native structure of many small blocks) on a thread of
// its own, without the GIL.
template <typename T>
void destroy_apart(T value) noexcept {
  try {
    auto held = std::make_shared<T>(std::move(value));
    start_apart([held = std::move(held)]() mutable { held.reset(); });
  } catch (...) {
    // No thread to be had: the value is destroyed here.
  }
}

// Holds a native structure of many small blocks and destroys it apart when
// the scope ends, whether by a return or by an exception; here when not
// `large` (a thread costs more than a small structure's destruction).
template <typename T>
class Apart {
 public:
  Apart(T value, bool large) : value_(std::move(value)), large_(large) {}
  ~Apart() {
    if (large_) destroy_apart(std::move(value_));
  }
  Apart(const Apart&) = delete;
  Apart& operator=(const Apart&) = delete;
  T& operator*() { return value_; }
  T* operator->() { return &value_; }

 private:
  T value_;
  bool large_;
};

// Texts from this many characters on make structures worth destroying
// apart.
inline constexpr size_t kLargeInput = size_t{1} << 20;

}  // namespace vexto::similarity
