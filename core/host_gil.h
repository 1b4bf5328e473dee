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
// So no thread other than the host's main thread is ever left to take the
// GIL back inside our frames once the host is ending. A thread counts itself
// in while it holds the GIL inside our frames: from the entry of a native
// call to its return (the binding layer's entry), and while a native thread
// holds the GIL for a host call. An exit handler of the host marks it as
// ending and, with the GIL given up, waits (bounded) until no thread is
// counted in; from then on a thread that would enter a native call or take
// the GIL in our frames parks instead: it gives the GIL up and sleeps until
// the process exits.
#pragma once

#include <Python.h>

namespace vexto {

// Whether the host is ending: its exit handlers reached the gate, or the
// interpreter is finalising. Callable without the GIL.
bool host_ending();

// Registers the exit handler of the gate (once per process). GIL held.
void install_host_exit_gate();

// Whether the calling thread holds the GIL. Unlike PyGILState_Check, which
// answers yes for every thread once finalisation has removed the thread
// states' key, a thread of ours that never took the GIL is told no then too.
bool holds_gil();

// Parks the calling thread, which holds no GIL, until the process exits.
[[noreturn]] void park_thread() noexcept;

// A host thread enters a native call (GIL held): counts it in, or parks it
// when the host is ending. The host's main thread passes untouched.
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
  PyThreadState* state_;
  int depth_;  // the thread's count-ins, handed back when it takes the GIL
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
  bool taken_ = false;
  PyGILState_STATE state_{};
};

}  // namespace vexto
