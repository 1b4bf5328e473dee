// The host's signals (Ctrl-C) seen from native code that runs without the GIL.
//
// CPython runs signal handlers only in its main thread, between bytecodes: a
// long native wait there would hold an interrupt back until it ends. Waits
// poll `check_host_signals` instead and, when a handler raised, unwind with
// HostInterrupt up to the binding layer, which raises the handler's exception.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

// The host's object type, as Python.h declares it.
typedef struct _object PyObject;

namespace vexto {

// The exception a host signal handler raised (KeyboardInterrupt), carried
// through native frames. Deliberately not a std::exception: retry loops and
// error reports that catch std::exception let it pass. The binding layer's
// translator (registered by init_core) raises the held exception.
class HostInterrupt {
 public:
  struct Pending;
  explicit HostInterrupt(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}
  // Sets the held exception as the host's current error. Call with the GIL.
  void restore() const;

 private:
  std::shared_ptr<Pending> pending_;
};

// Notes the interpreter's main thread. Called with the GIL at start-up;
// false with the host's exception set when that failed (Ctrl-C meanwhile).
bool note_host_main_thread();

// Holds the host's current exception (GIL held; the error indicator is
// cleared) for the calling thread to raise later: an exception that a host
// signal handler raised inside host code we called for a side job (the
// host's sys.stdout.write for a printed line), which must not end that job
// midway. The next check_host_signals of the thread throws it as a
// HostInterrupt and, failing that, the binding layer raises it as the call
// returns (raise_held_host_exception), so it leaves the call once. The first
// held exception is kept; later ones are dropped.
void hold_host_exception();

// At a native call's return (GIL held): `result` unchanged when the thread
// holds no exception; otherwise `result` is released and the held
// exception, replacing any other error, is set: nullptr.
PyObject* raise_held_host_exception(PyObject* result);
// Sets the held exception as the current error (replacing any): false when
// the thread holds none. GIL held.
bool restore_held_host_exception();

// Whether the interpreter is shutting down (re-taking the GIL now would end
// the thread inside native frames).
bool host_finalizing();

// In the host's main thread: runs pending signal handlers (taking the GIL
// for that) and throws HostInterrupt when one raised. Elsewhere, and before
// start-up or during shutdown, it does nothing. Safe with or without the GIL.
void check_host_signals();

// Sleeps `seconds` in short slices, checking the host's signals between
// them (HostInterrupt ends the pause). Call without the GIL.
void sleep_checking_host_signals(double seconds);

// Whether `check_host_signals` can ever do something in this thread.
bool on_host_main_thread();

// For long native loops, called once per item: in the host's main thread
// it checks the host's signals once a time slice has passed (a clock read
// otherwise); in a worker of a batch that was stopped (StopFlagScope) it
// throws WorkStopped. Never call it where an exception must not pass
// (destructors, noexcept code).
void poll_host_signals();

// Waits on `cv` (with `lock` held) until `ready()`, polling the host's
// signals (poll_host_signals) on the way in and every time slice, also when
// the waits end one after another, with the lock released: the check may
// wait for the GIL. Call without the GIL. On an interrupt `lock` is held
// again when the exception leaves.
template <class Ready>
void wait_checking_host_signals(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Ready ready) {
  do {
    lock.unlock();
    try {
      poll_host_signals();
    } catch (...) {
      lock.lock();
      throw;
    }
    lock.lock();
  } while (!cv.wait_for(lock, std::chrono::milliseconds(50), ready));
}

// The same for a future (std::future or std::shared_future): returns once
// it is ready.
template <class Future>
void wait_checking_host_signals(const Future& future) {
  do {
    poll_host_signals();
  } while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
}

// Ends a batch worker's current item once its batch was stopped (an
// interrupt in the thread that waits for the batch). The batch runner
// catches it; leaving host code the worker runs, it is the host's
// KeyboardInterrupt (init_core's translator). Not a std::exception, like
// HostInterrupt.
struct WorkStopped {};

// The stop flags a thread answers to: its batch's and those of the batches
// its batch works for.
struct StopFlags {
  const std::atomic<bool>* flag;
  const StopFlags* outer;
};

// This thread's stop flags (null: none), for the workers it starts for a
// batch of its own.
const StopFlags* current_stop_flags();

// While alive, this thread's poll_host_signals ends with WorkStopped once
// `stop`, or a flag it already answered to, is set. For the worker threads
// of a batch; a worker started for a thread's batch passes that thread's
// flags as `inherited`, which must outlive the scope.
class StopFlagScope {
 public:
  explicit StopFlagScope(const std::atomic<bool>* stop) : StopFlagScope(stop, current_stop_flags()) {}
  StopFlagScope(const std::atomic<bool>* stop, const StopFlags* inherited);
  ~StopFlagScope();
  StopFlagScope(const StopFlagScope&) = delete;
  StopFlagScope& operator=(const StopFlagScope&) = delete;

 private:
  StopFlags flags_;
  const StopFlags* previous_;
};

}  // namespace vexto
