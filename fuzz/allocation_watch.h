// The largest allocation that succeeded while a model file was read and
// used, under the sanitizers (their allocation hooks; the normal build has
// none and checks nothing). A model file is its arrays: nothing it makes
// the host build should be far larger than the file (a gigabyte from
// bytes(10**9) in 30 bytes, a bytearray the file declares but does not
// hold). The run's memory limits cannot tell this apart from the host's
// MemoryError for a request it refuses, which is a sound answer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace vexto::fuzz {

class AllocationWatch {
 public:
  // Fails the input (a trap, so the run keeps it) when one allocation
  // during the watch's life took more than 64 MB plus 64 bytes per byte of
  // the file.
  explicit AllocationWatch(size_t file_size) : file_size_(file_size) {
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks && __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    (void)installed;
    largest() = 0;
    watching() = true;
  }
  ~AllocationWatch() {
    watching() = false;
    const size_t seen = largest();
    if (seen > (size_t{64} << 20) + 64 * file_size_) {
      std::fprintf(stderr, "==ERROR: an allocation of %zu bytes for a model file of %zu bytes\n", seen, file_size_);
      __builtin_trap();
    }
  }
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

 private:
  static std::atomic<bool>& watching() {
    static std::atomic<bool> on{false};
    return on;
  }
  static std::atomic<size_t>& largest() {
    static std::atomic<size_t> n{0};
    return n;
  }
  static void on_malloc(const volatile void* p, size_t n) {
    if (p == nullptr || !watching().load(std::memory_order_relaxed)) return;
    size_t seen = largest().load(std::memory_order_relaxed);
    while (n > seen && !largest().compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
  }
  static void on_free(const volatile void*) {}

  size_t file_size_;
};

}  // namespace vexto::fuzz
