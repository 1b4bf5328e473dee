#include "core/console.h"

#include <pybind11/pybind11.h>

#include <pthread.h>

#include <chrono>
#include <mutex>

#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/long_line.h"
#include "core/redact.h"
#include "core/unicode.h"

namespace py = pybind11;

namespace vexto {

namespace {
thread_local LineCapture* t_capture = nullptr;
}  // namespace

LineCapture::LineCapture() : outer_(t_capture) { t_capture = this; }
LineCapture::~LineCapture() { t_capture = outer_; }

namespace {

// One write to sys.stdout, and its flush, at a time across all our
// threads: the host's text files lose and reuse their pending buffer when a
// write meets another thread's flush that has given the GIL up (CPython
// 3.11), which tore lines and let stale heap bytes into a redirected
// stdout. The turn is waited for without the GIL, so the thread writing
// can always take it. A write that runs host code printing through us on
// the same thread is already inside the turn.
class StdoutTurn {
 public:
  StdoutTurn() {
    if (t_inside) return;
    if (!turn().try_lock()) {
      if (holds_gil()) {
        HostGilRelease release;
        wait();
      } else {
        wait();
      }
    }
    t_inside = this;
  }
  ~StdoutTurn() {
    if (t_inside != this) return;
    t_inside = nullptr;
    if (owned_) turn().unlock();
  }
  StdoutTurn(const StdoutTurn&) = delete;
  StdoutTurn& operator=(const StdoutTurn&) = delete;

 private:
  static std::timed_mutex& turn() {
    static std::once_flag once;
    std::call_once(once, [] {
      // A child of fork has only the forking thread: a turn another
      // thread held is free there.
      pthread_atfork(nullptr, nullptr, [] { g_turn = new std::timed_mutex; });
    });
    return *g_turn;
  }
  void wait() {
    // A thread holding the turn stays parked once the host ends, before it
    // writes: the writes left at the end go without it.
    while (!turn().try_lock_for(std::chrono::milliseconds(20))) {
      if (host_ending()) {
        owned_ = false;
        return;
      }
    }
  }

  static inline std::timed_mutex* g_turn = new std::timed_mutex;
  static inline thread_local StdoutTurn* t_inside = nullptr;
  bool owned_ = true;
};

// Writes the line that `make` builds (under the GIL) to sys.stdout.
template <class Make>
void write_line(const Make& make, bool flush) {
  StdoutTurn turn;
  vexto::HostGilAcquire gil;
  // Keep any exception the caller is handling intact while we print.
  py::error_scope keep_error;
  PyObject* out = PySys_GetObject("stdout");  // borrowed
  if (out == nullptr || out == Py_None) return;
  try {
    py::handle stdout_obj(out);
    stdout_obj.attr("write")(make());
    if (flush) stdout_obj.attr("flush")();
  } catch (py::error_already_set& e) {
    // A broken stdout must not turn a diagnostic into a failure. But a host
    // signal handler may have run inside the host's write, and its
    // exception (KeyboardInterrupt, SystemExit, or anything it raised) is
    // the host's: held for the call to raise once, as print() would pass it.
    // Exceptions outside Exception are never write errors.
    if (!on_host_main_thread() || is_ordinary_failure(e)) return;
    e.restore();
    hold_host_exception();
  }
}

}  // namespace

void print_line(std::string_view text, bool flush) {
  const std::string shown = redact_secrets(text);  // no printed line shows a configured secret
  text = shown;
  if (t_capture != nullptr) {
    t_capture->lines_.push_back({std::string(text), flush});
    return;
  }
  write_line(
      [&] {
        std::string line(text);
        line.push_back('\n');
        return utf8_to_py_escaped(line);  // a name that is not UTF-8 shows as the host's str shows it
      },
      flush);
}

void print_long_line(std::string text, bool flush) {
  if (t_capture != nullptr) {
    print_line(text, flush);
    return;
  }
  if (secrets_registered()) text = redact_secrets(text);
  text.push_back('\n');
  write_line(
      [&] {
        py::str line = utf8_to_py_escaped(text);
        std::string().swap(text);
        return line;
      },
      flush);
}

void print_line(std::u32string_view text, bool flush) {
  const std::u32string shown = redact_secrets(text);
  text = shown;
  if (t_capture != nullptr) {
    t_capture->lines_.push_back({u32_to_utf8(text), flush});
    return;
  }
  write_line(
      [&] {
        std::u32string line(text);
        line.push_back(U'\n');
        return to_py(line);
      },
      flush);
}

}  // namespace vexto
