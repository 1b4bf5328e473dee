// The GIL around waits of host threads that the host may abandon as it ends.
//
// A daemon thread of the host can still be inside one of our calls when the
// interpreter finalises. Taking the GIL back then never returns normally:
// the interpreter ends the thread with pthread_exit, a forced unwind through
// our frames that crashes the process (destructors that touch host objects
// without the GIL, noexcept frames, swallowing handlers). That can happen
// wherever the thread gives the GIL up: in our own waits, and in every host
// function we call (the host's `os` calls, a host generator), which give it
// up on their own.
//
// So a thread other than the host's main thread parks where the interpreter
// itself would end it, and only there: once the interpreter finalises (after
// the host's exit handlers and its threading shutdown, which may still wait
// for threads inside our calls), a thread that would enter a native call or
// take the GIL back in our frames gives the GIL up and sleeps until the
// process exits. Until then every call runs as a host function would.
//
// Work that runs without the GIL (a host thread's native call, a worker of
// ours) is not waited for: it may last long after the host ends. It reads
// tables of the library that the process's exit would destroy, so the
// process ends without running the library's static destructors while any
// such work is under way (the exit status kept, C streams flushed).
//
// A thread the interpreter ends while it is in host code we called (it takes
// the GIL back after finalisation began, and the interpreter exits the
// thread) would be unwound through our frames, whose destructors release
// host objects without the GIL while the interpreter frees them. A thread
// inside our frames (a call, a GIL hold or release, a worker's task) parks
// at the very start of such an exit instead, before any frame is unwound.
#pragma once

#include <Python.h>

namespace vexto {

// Whether the host is ending: the interpreter is finalising. Callable
// without the GIL.
bool host_ending();

// Registers the process-exit check and the fork handler (once per
// process). GIL held.
void install_host_exit_gate();

// Whether the calling thread holds the GIL. Unlike PyGILState_Check, which
// answers yes for every thread once finalisation has removed the thread
// states' key, a thread of ours that never took the GIL is told no then too.
bool holds_gil();

// Parks the calling thread, which holds no GIL, until the process exits.
[[noreturn]] void park_thread() noexcept;

// While alive, the calling thread parks instead of being exited by the
// interpreter (see above). Nests; the scopes below hold one each.
class ParkWhenEnded {
 public:
  ParkWhenEnded();
  ~ParkWhenEnded();
  ParkWhenEnded(const ParkWhenEnded&) = delete;
  ParkWhenEnded& operator=(const ParkWhenEnded&) = delete;
};

// While alive, a native worker thread of ours is busy with a task that the
// process's exit must not cut short by destroying the library's tables.
class NativeWorkScope {
 public:
  NativeWorkScope();
  ~NativeWorkScope();
  NativeWorkScope(const NativeWorkScope&) = delete;
  NativeWorkScope& operator=(const NativeWorkScope&) = delete;

 private:
  ParkWhenEnded park_;
};

// Whether the calling thread is inside a NativeWorkScope: a native worker
// of ours busy with a task.
bool in_native_work();

// A host thread enters a native call (GIL held), or parks when the host is
// ending. The host's main thread passes untouched.
void enter_native_call();
// The call returns (GIL held).
void leave_native_call();

// Takes the GIL back for `state` (given up with PyEval_SaveThread), or
// parks the thread when the host is ending. Never throws or unwinds.
void restore_host_thread(PyThreadState* state) noexcept;

// Gives up the GIL for the scope; taking it back parks the thread when the
// host is ending. In place of pybind11's gil_scoped_release.
class HostGilRelease {
 public:
  HostGilRelease();
  ~HostGilRelease();
  HostGilRelease(const HostGilRelease&) = delete;
  HostGilRelease& operator=(const HostGilRelease&) = delete;

 private:
  ParkWhenEnded park_;
  PyThreadState* state_;
};

// Holds the GIL for the scope, taking it when the thread lacks it (parking
// when the host is ending). In place of pybind11's gil_scoped_acquire.
class HostGilAcquire {
 public:
  HostGilAcquire();
  ~HostGilAcquire();
  HostGilAcquire(const HostGilAcquire&) = delete;
  HostGilAcquire& operator=(const HostGilAcquire&) = delete;

 private:
  ParkWhenEnded park_;
  bool taken_ = false;
  PyGILState_STATE state_{};
};

}  // namespace vexto
