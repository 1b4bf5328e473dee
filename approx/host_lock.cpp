#include "approx/host_lock.h"

#include <pythread.h>

#include <cstring>

#include "core/host_gil.h"

namespace py = pybind11;

namespace vexto::approx {

// The host's lock object (_thread.lock) as CPython 3.10 to 3.12 lay it out.
// `locked` is what the host's locked() reports and its release() checks.
struct HostLock::Native {
  PyObject_HEAD
  PyThread_type_lock lock_lock;
  PyObject* in_weakreflist;
  char locked;
};

namespace {

// Whether `lock` (new, held by nobody) is laid out as Native: the host's
// acquire and release must show in both the native lock and the flag.
bool native_layout(const py::object& lock) {
  PyTypeObject* type = Py_TYPE(lock.ptr());
  if (std::strcmp(type->tp_name, "_thread.lock") != 0 || type->tp_basicsize != sizeof(HostLock::Native)) return false;
  auto* n = reinterpret_cast<HostLock::Native*>(lock.ptr());
  if (n->lock_lock == nullptr || n->locked != 0) return false;
  lock.attr("acquire")();
  const bool held = n->locked == 1 && PyThread_acquire_lock(n->lock_lock, NOWAIT_LOCK) == 0;
  lock.attr("release")();
  if (!held || n->locked != 0 || PyThread_acquire_lock(n->lock_lock, NOWAIT_LOCK) == 0) return false;
  PyThread_release_lock(n->lock_lock);
  return true;
}

}  // namespace

HostLock::HostLock() : ForkRegistered(&after_fork), lock_(py::module_::import("threading").attr("Lock")()) {
  if (native_layout(lock_)) native_ = reinterpret_cast<Native*>(lock_.ptr());
}

// Whether the native lock could be taken within a short spin: its holder
// computes one memo miss, most of which are shorter than a sleeping
// waiter's wake-up. Reads the flag first, so that spinning writes nothing.
bool HostLock::spin_acquire() {
  for (int i = 0; i < kSpins; ++i) {
    if (__atomic_load_n(&native_->locked, __ATOMIC_RELAXED) == 0 &&
        PyThread_acquire_lock(native_->lock_lock, NOWAIT_LOCK) != 0) {
      return true;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return false;
}

void HostLock::lock() {
  if (native_ == nullptr) {
    vexto::HostGilAcquire gil;
    lock_.attr("acquire")();
    return;
  }
  if (PyThread_acquire_lock(native_->lock_lock, NOWAIT_LOCK) == 0) {
    if (vexto::holds_gil()) {
      // Spinning would keep every host thread waiting too.
      vexto::HostGilRelease nogil;
      PyThread_acquire_lock(native_->lock_lock, WAIT_LOCK);
    } else if (!spin_acquire()) {
      PyThread_acquire_lock(native_->lock_lock, WAIT_LOCK);
    }
  }
  __atomic_store_n(&native_->locked, 1, __ATOMIC_RELAXED);
  held_ = true;
}

void HostLock::after_fork(vexto::ForkRegistered* self) noexcept {
  auto* me = static_cast<HostLock*>(self);
  if (!me->held_ || me->native_ == nullptr) return;
  me->held_ = false;
  __atomic_store_n(&me->native_->locked, 0, __ATOMIC_RELAXED);
  PyThread_release_lock(me->native_->lock_lock);
}

void HostLock::unlock() {
  if (native_ == nullptr) {
    vexto::HostGilAcquire gil;
    lock_.attr("release")();
    return;
  }
  held_ = false;
  __atomic_store_n(&native_->locked, 0, __ATOMIC_RELAXED);
  PyThread_release_lock(native_->lock_lock);
}

}  // namespace vexto::approx
