// The GIL around waits of host threads that the host may abandon as it ends.
//
// A daemon thread of the host can still be inside one of our calls when the
// interpreter finalises. Taking the GIL back then never returns normally:
// the interpreter ends the thread with pthread_exit, a forced unwind through
// our frames that aborts the process at the first noexcept frame (a
// destructor that re-takes the GIL) or swallowing handler. The guards here
// never enter the GIL once the host is ending: an exit handler of the host
// marks it as ending and waits until no guard is on its way in, and from
// then on a guard that would take the GIL parks its thread (it sleeps until
// the process exits) instead.
#pragma once

#include <Python.h>

namespace vexto {

// Whether the host is ending: its exit handlers reached the gate, or the
// interpreter is finalising. Callable without the GIL.
bool host_ending();

// Registers the exit handler of the gate (once per process). GIL held.
void install_host_exit_gate();

// Parks the calling thread, which holds no GIL, until the process exits.
[[noreturn]] void park_thread() noexcept;

// Takes the GIL back for `state` (given up with PyEval_SaveThread), or
// parks the thread when the host is ending. Never throws or unwinds.
void restore_host_thread(PyThreadState* state) noexcept;

// Gives up the GIL for the scope; taking it back parks the thread when the
// host is ending. In place of pybind11's gil_scoped_release.
class HostGilRelease {
 public:
  HostGilRelease();
  ~HostGilRelease() { restore_host_thread(state_); }
  HostGilRelease(const HostGilRelease&) = delete;
  HostGilRelease& operator=(const HostGilRelease&) = delete;

 private:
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
  bool taken_ = false;
  PyGILState_STATE state_{};
};

}  // namespace vexto
