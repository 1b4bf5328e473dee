#include "core/host_signals.h"

#include <Python.h>
#include <pythread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace vexto {

namespace {

std::atomic<unsigned long> g_main_thread{0};

// How often a loop in the main thread checks the host's signals.
constexpr std::chrono::milliseconds kPollSlice{50};

thread_local const StopFlags* t_stop = nullptr;
thread_local std::chrono::steady_clock::time_point t_next_poll{};

}  // namespace

struct HostInterrupt::Pending {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  bool restored = false;
  ~Pending() {
    if (restored || !Py_IsInitialized() || host_finalizing()) return;
    PyGILState_STATE gil = PyGILState_Ensure();
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyGILState_Release(gil);
  }
};

namespace {
// An exception a host signal handler raised that this thread will raise.
thread_local std::shared_ptr<HostInterrupt::Pending> t_held;
}  // namespace

void hold_host_exception() {
  if (!PyErr_Occurred()) return;
  if (t_held) {
    PyErr_Clear();
    return;
  }
  t_held = std::make_shared<HostInterrupt::Pending>();
  PyErr_Fetch(&t_held->type, &t_held->value, &t_held->traceback);
}

bool restore_held_host_exception() {
  if (!t_held) return false;
  PyErr_Clear();
  HostInterrupt(std::move(t_held)).restore();
  t_held.reset();
  return true;
}

PyObject* raise_held_host_exception(PyObject* result) {
  if (!t_held) return result;
  Py_XDECREF(result);
  restore_held_host_exception();
  return nullptr;
}

void HostInterrupt::restore() const {
  if (pending_->restored) {
    PyErr_SetNone(PyExc_KeyboardInterrupt);  // raised once already
    return;
  }
  pending_->restored = true;
  PyErr_Restore(pending_->type, pending_->value, pending_->traceback);
}

bool note_host_main_thread() {
  // The interpreter's main thread, whichever thread imports us first. The
  // calls run host code, where a pending signal's handler raises: that
  // exception is the importer's.
  PyObject* threading = PyImport_ImportModule("threading");
  PyObject* main = threading ? PyObject_CallMethod(threading, "main_thread", nullptr) : nullptr;
  PyObject* ident = main ? PyObject_GetAttrString(main, "ident") : nullptr;
  unsigned long value = ident ? PyLong_AsUnsignedLong(ident) : 0;
  Py_XDECREF(ident);
  Py_XDECREF(main);
  Py_XDECREF(threading);
  if (PyErr_Occurred()) return false;
  g_main_thread.store(value);
  return true;
}

bool host_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

bool on_host_main_thread() {
  unsigned long main = g_main_thread.load();
  return main != 0 && main == PyThread_get_thread_ident();
}

void check_host_signals() {
  if (!on_host_main_thread() || !Py_IsInitialized() || host_finalizing()) return;
  if (t_held) throw HostInterrupt(std::move(t_held));
  PyGILState_STATE gil = PyGILState_Ensure();
  std::shared_ptr<HostInterrupt::Pending> pending;
  if (PyErr_CheckSignals() != 0) {
    pending = std::make_shared<HostInterrupt::Pending>();
    PyErr_Fetch(&pending->type, &pending->value, &pending->traceback);
  }
  PyGILState_Release(gil);
  if (pending) throw HostInterrupt(std::move(pending));
}

void poll_host_signals() {
  if (t_stop) {
    for (const StopFlags* s = t_stop; s; s = s->outer) {
      if (s->flag->load(std::memory_order_relaxed)) throw WorkStopped{};
    }
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < t_next_poll) return;
  t_next_poll = now + kPollSlice;
  check_host_signals();
}

const StopFlags* current_stop_flags() { return t_stop; }

StopFlagScope::StopFlagScope(const std::atomic<bool>* stop, const StopFlags* inherited)
    : flags_{stop, inherited}, previous_(t_stop) {
  t_stop = &flags_;
}

StopFlagScope::~StopFlagScope() { t_stop = previous_; }

void sleep_checking_host_signals(double seconds) {
  while (seconds > 0) {
    const double slice = std::min(seconds, 0.1);
    std::this_thread::sleep_for(std::chrono::duration<double>(slice));
    seconds -= slice;
    check_host_signals();
  }
}

}  // namespace vexto
