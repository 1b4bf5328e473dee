#include "core/host_gil.h"

#include "core/host_signals.h"
#include <pthread.h>
#include <pybind11/pybind11.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace py = pybind11;

namespace vexto {

namespace {

// This thread's count-ins (nested native calls and GIL holds).
thread_local int t_depth = 0;
// Whether this thread is the host's main thread: 0 not yet known, 1 yes, 2 no.
thread_local signed char t_main = 0;

bool on_main_thread() {
  if (t_main == 0) t_main = on_host_main_thread() ? 1 : 2;
  return t_main == 1;
}
// Threads with count-ins; the host's main thread is never counted.
std::atomic<int> g_inside{0};
std::atomic<bool> g_ending{false};

bool ending() { return g_ending.load() || host_finalizing(); }

// Counts the thread in once more; false (and the thread counted out
// entirely) when the host is ending, and the caller parks. A thread counts
// itself in before it tests the flag and the exit handler sets the flag
// before it reads the count, so one of them sees the other.
bool count_in() {
  if (t_depth > 0) {
    if (!ending()) {
      ++t_depth;
      return true;
    }
    t_depth = 0;
    g_inside.fetch_sub(1);
    return false;
  }
  g_inside.fetch_add(1);
  if (ending()) {
    g_inside.fetch_sub(1);
    return false;
  }
  t_depth = 1;
  return true;
}

void count_out() {
  if (t_depth > 0 && --t_depth == 0) g_inside.fetch_sub(1);
}

// The host's exit handler, in its main thread before finalisation: from now
// on no thread is counted in again; those counted in leave our frames (or
// park) while this thread waits with the GIL given up. Bounded, so that a
// thread stuck elsewhere cannot hold the exit up.
void on_host_exit() {
  g_ending.store(true);
  py::gil_scoped_release nogil;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (g_inside.load() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A forked child has only the forking thread.
void after_fork_in_child() { g_inside.store(t_depth > 0 ? 1 : 0); }

// Takes the GIL back, handing the thread its `depth` count-ins again.
void take_back(PyThreadState* state, int depth) noexcept {
  if (on_host_main_thread()) {
    PyEval_RestoreThread(state);
    return;
  }
  g_inside.fetch_add(1);  // counted in from before the GIL is ours
  if (ending()) {
    g_inside.fetch_sub(1);
    t_depth = 0;
    park_thread();
  }
  PyEval_RestoreThread(state);
  if (depth > 0) {
    t_depth = depth;
  } else {
    g_inside.fetch_sub(1);
  }
}

}  // namespace

bool host_ending() { return ending(); }

bool holds_gil() {
  PyThreadState* mine = PyGILState_GetThisThreadState();
  return mine != nullptr && mine == _PyThreadState_UncheckedGet();
}

void install_host_exit_gate() {
  static bool installed = false;  // under the GIL
  if (installed) return;
  installed = true;
  pthread_atfork(nullptr, nullptr, &after_fork_in_child);
  py::module_::import("atexit").attr("register")(py::cpp_function(&on_host_exit));
}

void park_thread() noexcept {
  while (true) pause();
}

// The host's main thread runs the exit handlers and the finalisation
// itself, which may pass through our guards (a sequence's teardown joining
// its workers): it is never counted and never parks.
void enter_native_call() {
  if (on_main_thread()) return;
  if (!count_in()) {
    PyEval_SaveThread();
    park_thread();
  }
}

void leave_native_call() { count_out(); }

void restore_host_thread(PyThreadState* state) noexcept { take_back(state, 0); }

HostGilRelease::HostGilRelease() : depth_(t_depth) {
  install_host_exit_gate();
  if (depth_ > 0) {
    t_depth = 0;
    g_inside.fetch_sub(1);
  }
  state_ = PyEval_SaveThread();
}

HostGilRelease::~HostGilRelease() { take_back(state_, depth_); }

HostGilAcquire::HostGilAcquire() {
  if (holds_gil()) return;
  taken_ = true;
  if (!on_host_main_thread() && !count_in()) park_thread();
  state_ = PyGILState_Ensure();
}

HostGilAcquire::~HostGilAcquire() {
  if (!taken_) return;
  PyGILState_Release(state_);
  count_out();
}

}  // namespace vexto
