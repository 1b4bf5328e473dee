// Allocations that succeed while a model file is read and used, checked
// under the sanitizers (their allocation hooks; the normal build has
// none and checks nothing). A model file is its arrays: nothing it makes
// the host build should be far larger than the file (a gigabyte from
// bytes(10**9) in 30 bytes, a bytearray the file declares but does not
// hold). The run's memory limits cannot tell this apart from a request the
// allocator refuses, which the host answers soundly with MemoryError.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace vexto::fuzz {

class AllocationWatch {
 public:
  // Fails the input at once (a trap, where the stack shows who asked) when
  // one allocation during the watch's life takes more than 64 MB plus 64
  // bytes per byte of the file.
  explicit AllocationWatch(size_t file_size) {
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks && __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    (void)installed;
    bound() = (size_t{64} << 20) + 64 * file_size;
  }
  ~AllocationWatch() { bound() = 0; }
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

 private:
  // 0 while no watch is on.
  static std::atomic<size_t>& bound() {
    static std::atomic<size_t> n{0};
    return n;
  }
  static void on_malloc(const volatile void* p, size_t n) {
    const size_t limit = bound().load(std::memory_order_relaxed);
    if (p == nullptr || limit == 0 || n <= limit) return;
    std::fprintf(stderr, "==ERROR: an allocation of %zu bytes, past %zu for this model file\n", n, limit);
    __builtin_trap();
  }
  static void on_free(const volatile void*) {}
};

}  // namespace vexto::fuzz
