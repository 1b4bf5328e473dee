// The host's threading.Lock objects `cache_lock` and `cache_lock2`, taken
// and released by C++ code as a BasicLockable.
#pragma once

#include <pybind11/pybind11.h>

#include "core/fork_safe.h"

namespace vexto::approx {

// Where the host's lock objects have the layout of CPython 3.10 to 3.12
// (checked on a fresh lock when the module loads), the lock is taken on the
// object's own native lock and needs no GIL: the lock's holder computes one
// memo miss and nothing else, and C++ threads miss at once. Elsewhere each
// call takes the GIL and calls the object's acquire and release.
//
// A fork while a thread of ours holds the native lock leaves it free in the
// child, as every lock of ours (the host's own holds of it stay as the host
// leaves them).
class HostLock : private vexto::ForkRegistered {
 public:
  // GIL required: creates a new threading.Lock.
  HostLock();
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

  // A thread that holds the GIL waits with it released, as the host's
  // acquire does.
  void lock();
  void unlock();
  const pybind11::object& object() const { return lock_; }

  struct Native;  // the host object's layout

 private:
  static constexpr int kSpins = 256;
  bool spin_acquire();
  static void after_fork(vexto::ForkRegistered* self) noexcept;

  pybind11::object lock_;
  Native* native_ = nullptr;  // inside lock_; null when its layout is not known
  bool held_ = false;         // by a thread of ours, on the native lock
};

}  // namespace vexto::approx
