#include "core/console.h"

#include <pybind11/pybind11.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

#include "core/fork_safe.h"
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

// One write to sys.stdout, and its flush, at a time across all our threads:
// the host's text files lose and reuse their pending buffer when a write
// meets another thread's flush that has given the GIL up (CPython 3.11),
// which tore lines and let stale heap bytes into a redirected stdout.
//
// No lock of ours is held while the host's write() runs, and no thread
// waits for another's write: a host stream may take its own locks, which a
// thread printing through us may hold, or call us again. A line goes into
// a queue with the stream it was printed to; a thread that finds no writer
// becomes the writer and writes the queue, the queue's lock released for
// each write; a thread that finds a writer leaves its line to it and
// returns at once (so does a write() that prints through us on the
// writer's own thread).
struct Pending {
  PyObject* stream;  // owned
  PyObject* text;    // owned
  bool flush;
};

Mutex g_queue_lock;  // guards the three below; held for a push or a pop only
std::deque<Pending>* g_queue = new std::deque<Pending>;  // never freed: lines may come at the very end
bool g_writing = false;
pthread_t g_writer{};
size_t g_taken = 0;  // lines taken from the queue so far

// A child of fork has only the forking thread: a writer of the parent is
// gone, and the lines it had left are the parent's to write.
void queue_after_fork() {
  if (g_writing && !pthread_equal(g_writer, pthread_self())) g_writing = false;
  // The parent's lines are left unreleased (their host objects are the
  // parent's); an empty queue no thread was changing serves as it is.
  if (!g_writing && (g_queue_lock.held_at_fork() || !g_queue->empty())) g_queue = new std::deque<Pending>;
}
const bool g_queue_fork_hook = (at_fork_child(&queue_after_fork), true);

// Writes one queued line (GIL held).
void write_pending(const Pending& p) {
  try {
    py::handle stream(p.stream);
    stream.attr("write")(py::handle(p.text));
    if (p.flush) stream.attr("flush")();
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

// The writer's loop (GIL held): every line queued, also those queued while
// it writes, then the writer's part ends. Threads that print faster than
// the stream takes lines would keep one writer for ever: after `stint`
// lines it leaves the rest to the next thread that prints (one will: they
// printed that many meanwhile).
void write_queue(size_t stint = 1000) {
  for (size_t written = 0;; ++written) {
    Pending p;
    {
      std::lock_guard<std::mutex> lock(g_queue_lock);
      if (g_queue->empty() || written >= stint) {
        g_writing = false;
        return;
      }
      p = g_queue->front();
      g_queue->pop_front();
      ++g_taken;
    }
    write_pending(p);
    Py_DECREF(p.text);
    Py_DECREF(p.stream);
  }
}

// The host's exit handlers run before the interpreter stops its daemon
// threads, and a writer among them would then be parked with the lines it
// had left, the host's main thread's last ones among them: the host's main
// thread waits for them as long as the writer gets on (its write() may
// wait for a host lock), hearing the host's signals, and then writes what
// is left itself. Registered with the first line (GIL held).
void write_lines_left() {
  using Clock = std::chrono::steady_clock;
  size_t last = SIZE_MAX, until = SIZE_MAX;
  Clock::time_point moved = Clock::now();
  for (;;) {
    bool writes = false;
    size_t left;
    {
      std::lock_guard<std::mutex> lock(g_queue_lock);
      if (until == SIZE_MAX) until = g_taken + g_queue->size();  // the lines queued so far
      if (g_taken >= until) return;
      left = std::min(g_queue->size(), until - g_taken);
      if (left < last) {
        last = left;
        moved = Clock::now();
      }
      if (!g_writing || Clock::now() - moved > std::chrono::seconds(2)) {
        writes = true;
        g_writing = true;
        g_writer = pthread_self();
      }
    }
    if (writes) {
      write_queue(left);  // what was left, not what threads still printing add
      return;
    }
    try {
      HostGilRelease nogil;
      sleep_checking_host_signals(0.01);
    } catch (const HostInterrupt& interrupt) {
      interrupt.restore();
      throw py::error_already_set();
    }
  }
}

void register_exit_writer() {
  static bool registered = false;  // under the GIL
  if (registered) return;
  registered = true;
  try {
    py::module_::import("atexit").attr("register")(py::cpp_function(&write_lines_left));
  } catch (py::error_already_set&) {
    // A host without atexit (or ending already): lines are written as they come.
  }
}

// A thread that prints while this many lines wait gives the writer a short
// while (never long: the writer's write() may wait for a lock the thread
// holds), so a stream slower than the threads printing to it holds a
// bounded queue.
constexpr size_t kQueueBound = 1000;

void give_the_writer_a_while() {
  for (int i = 0; i < 50; ++i) {
    {
      std::lock_guard<std::mutex> lock(g_queue_lock);
      if (!g_writing || g_queue->size() < kQueueBound || pthread_equal(g_writer, pthread_self())) return;
    }
    try {
      HostGilRelease nogil;
      sleep_checking_host_signals(0.001);
    } catch (const HostInterrupt& interrupt) {
      interrupt.restore();  // raised as the call returns, as a write's would be
      hold_host_exception();
      return;
    }
  }
}

// Queues the line that `make` builds (under the GIL) for the current
// sys.stdout, and writes the queue unless another thread is writing it.
template <class Make>
void write_line(const Make& make, bool flush) {
  vexto::HostGilAcquire gil;
  // Keep any exception the caller is handling intact while we print.
  py::error_scope keep_error;
  PyObject* out = PySys_GetObject("stdout");  // borrowed
  if (out == nullptr || out == Py_None) return;
  py::str line = make();
  register_exit_writer();
  give_the_writer_a_while();
  bool writes;
  {
    std::lock_guard<std::mutex> lock(g_queue_lock);
    Py_INCREF(out);
    g_queue->push_back({out, line.release().ptr(), flush});
    // A writer of the host's end may be parked for good: once the host
    // ends, the thread still running (its main thread) writes what is left.
    writes = !g_writing || (host_ending() && !pthread_equal(g_writer, pthread_self()));
    if (writes) {
      g_writing = true;
      g_writer = pthread_self();
    }
  }
  if (writes) write_queue();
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
