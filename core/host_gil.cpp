#include "core/host_gil.h"
#include "core/fork_safe.h"

#include "core/host_signals.h"
#include <pthread.h>
#include <pybind11/pybind11.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace py = pybind11;

// The C library's cleanup records of threads (not declared for C++).
extern "C" {
void _pthread_cleanup_push(struct _pthread_cleanup_buffer* buffer, void (*routine)(void*), void* arg);
void _pthread_cleanup_pop(struct _pthread_cleanup_buffer* buffer, int execute);
}

namespace vexto {

namespace {

// Whether this thread is the host's main thread: 0 not yet known, 1 yes, 2 no.
thread_local signed char t_main = 0;

bool on_main_thread() {
  if (t_main == 0) t_main = on_host_main_thread() ? 1 : 2;
  return t_main == 1;
}
// Work under way in our frames, with or without the GIL: host threads
// inside a call (parked ones too) and busy native workers. This thread's
// share of it, for a forked child.
std::atomic<int> g_in_flight{0};
thread_local int t_in_flight = 0;

void flight_in() {
  ++t_in_flight;
  g_in_flight.fetch_add(1);
}
void flight_out() {
  --t_in_flight;
  g_in_flight.fetch_sub(1);
}

// The process's exit, before the library's static destructors: work still
// under way would read what they free, so the process ends here with its
// status.
void end_at_exit(int status, void*) {
  if (g_in_flight.load() == 0) return;
  std::fflush(nullptr);
  _exit(status);
}

// The interpreter's last act before the process exits: the check above is
// registered now, after every static of the library made so far, so it runs
// before their destructors (the C library runs exit handlers newest first).
void at_interpreter_end() { on_exit(&end_at_exit, nullptr); }

// A forked child has only the forking thread.
void after_fork_in_child() { g_in_flight.store(t_in_flight); }

// Takes the GIL back, or parks the thread once the interpreter finalises
// (the interpreter would end it there). Should finalisation begin between
// the test and the take, the interpreter's exit of the thread meets the
// park record of the scope (below) before any of our frames unwinds.
void take_back(PyThreadState* state) noexcept {
  if (!on_host_main_thread() && host_finalizing()) park_thread();
  PyEval_RestoreThread(state);
}

// The interpreter exits a thread that takes the GIL after finalisation
// began with pthread_exit, whose unwind runs every frame's destructors. The
// C library calls the thread's registered cleanup handlers, newest first, as
// the unwind leaves the frame that holds each one's record; a record outside
// the thread's stack counts as left at the unwind's first step. So each
// scope that may call host code registers such a record, and when it is the
// newest its handler runs before any of our frames is unwound, and parks the
// thread there. One record per nesting level, kept for the thread's life.
void park_ended(void*) { park_thread(); }

struct EndedPark {
  std::vector<std::unique_ptr<_pthread_cleanup_buffer>> records;  // off the stack
  size_t depth = 0;
};
thread_local EndedPark t_park;

void enter_park() {
  if (t_park.depth == t_park.records.size()) t_park.records.push_back(std::make_unique<_pthread_cleanup_buffer>());
  _pthread_cleanup_push(t_park.records[t_park.depth++].get(), &park_ended, nullptr);
}
void leave_park() { _pthread_cleanup_pop(t_park.records[--t_park.depth].get(), 0); }

}  // namespace

bool host_ending() { return host_finalizing(); }

ParkWhenEnded::ParkWhenEnded() { enter_park(); }
ParkWhenEnded::~ParkWhenEnded() { leave_park(); }

bool holds_gil() {
  PyThreadState* mine = PyGILState_GetThisThreadState();
  return mine != nullptr && mine == _PyThreadState_UncheckedGet();
}

void install_host_exit_gate() {
  static bool installed = false;  // under the GIL
  if (installed) return;
  installed = true;
  at_fork_child(&after_fork_in_child);
  Py_AtExit(&at_interpreter_end);
}

void park_thread() noexcept {
  while (true) pause();
}

namespace {
thread_local int t_native_work = 0;  // this thread's open NativeWorkScopes
}  // namespace

NativeWorkScope::NativeWorkScope() {
  flight_in();
  ++t_native_work;
}
NativeWorkScope::~NativeWorkScope() {
  --t_native_work;
  flight_out();
}

bool in_native_work() { return t_native_work > 0; }

// The host's main thread runs the exit handlers and the finalisation
// itself, which may pass through our guards (a sequence's teardown joining
// its workers): it is never counted and never parks.
void enter_native_call() {
  if (on_main_thread()) return;
  flight_in();  // left at the call's return; never by a parked thread
  enter_park();
  if (host_finalizing()) {
    PyEval_SaveThread();
    park_thread();
  }
}

void leave_native_call() {
  if (on_main_thread()) return;
  leave_park();
  flight_out();
}

void restore_host_thread(PyThreadState* state) noexcept { take_back(state); }

HostGilRelease::HostGilRelease() {
  install_host_exit_gate();
  flight_in();
  state_ = PyEval_SaveThread();
}

HostGilRelease::~HostGilRelease() {
  take_back(state_);
  flight_out();
}

HostGilAcquire::HostGilAcquire() {
  if (holds_gil()) return;
  taken_ = true;
  if (!on_host_main_thread() && host_finalizing()) park_thread();
  state_ = PyGILState_Ensure();
}

HostGilAcquire::~HostGilAcquire() {
  if (!taken_) return;
  // Another thread than the host's main one cannot hold the GIL once the
  // interpreter finalises: the interpreter ended this one in host code (the
  // unwind runs this destructor). Releasing would abort the process.
  if (host_finalizing() && !on_host_main_thread()) park_thread();
  PyGILState_Release(state_);
}

}  // namespace vexto
