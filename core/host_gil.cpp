#include "core/host_gil.h"

#include "core/host_signals.h"
#include <pybind11/pybind11.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace py = pybind11;

namespace vexto {

namespace {

// Heap-held and never freed: parked threads and late exit handlers may
// still touch them while the process runs its static destructors.
struct Gate {
  std::mutex mutex;
  std::condition_variable idle;
  bool ending = false;
  int entering = 0;  // guards between the ending test and holding the GIL
};

Gate& gate() {
  static Gate* g = new Gate;
  return *g;
}

// Counts the caller in, unless the host is ending.
bool enter_gate() {
  Gate& g = gate();
  std::lock_guard<std::mutex> hold(g.mutex);
  if (g.ending || host_finalizing()) return false;
  ++g.entering;
  return true;
}

void leave_gate() {
  Gate& g = gate();
  std::lock_guard<std::mutex> hold(g.mutex);
  if (--g.entering == 0) g.idle.notify_all();
}

// The host's exit handler: from now on no guard enters the GIL; those on
// their way in get it once this thread lets it go, then leave again at
// their next wait. Bounded, so that a thread stuck elsewhere cannot hold
// the exit up.
void on_host_exit() {
  Gate& g = gate();
  {
    std::lock_guard<std::mutex> hold(g.mutex);
    g.ending = true;
  }
  py::gil_scoped_release nogil;  // the main thread, before finalisation
  std::unique_lock<std::mutex> hold(g.mutex);
  g.idle.wait_for(hold, std::chrono::seconds(5), [&g] { return g.entering == 0; });
}

}  // namespace

bool host_ending() {
  Gate& g = gate();
  std::lock_guard<std::mutex> hold(g.mutex);
  return g.ending || host_finalizing();
}

void install_host_exit_gate() {
  static bool installed = false;  // under the GIL
  if (installed) return;
  installed = true;
  py::module_::import("atexit").attr("register")(py::cpp_function(&on_host_exit));
}

void park_thread() noexcept {
  while (true) pause();
}

// The host's main thread runs the exit handlers and the finalisation
// itself, which may pass through our guards (a sequence's teardown joining
// its workers): it always takes the GIL back and never parks.
void restore_host_thread(PyThreadState* state) noexcept {
  if (on_host_main_thread()) {
    PyEval_RestoreThread(state);
    return;
  }
  if (!enter_gate()) park_thread();
  PyEval_RestoreThread(state);
  leave_gate();
}

HostGilRelease::HostGilRelease() {
  install_host_exit_gate();
  state_ = PyEval_SaveThread();
}

HostGilAcquire::HostGilAcquire() {
  if (PyGILState_Check() != 0) return;
  taken_ = true;
  if (on_host_main_thread()) {
    state_ = PyGILState_Ensure();
    return;
  }
  if (!enter_gate()) park_thread();
  state_ = PyGILState_Ensure();
  leave_gate();
}

HostGilAcquire::~HostGilAcquire() {
  if (taken_) PyGILState_Release(state_);
}

}  // namespace vexto
