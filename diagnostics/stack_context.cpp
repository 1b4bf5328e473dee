/*
 * Builds a one-line context (process and thread id, local time, chain of calls with the outermost
 * first) and prints it ahead of messages and errors. NativeFrame objects keep a per-thread stack
 * of open C++ functions, each with the host frame it was opened under. build_chain walks the host
 * frames from the innermost outwards, merges the native ones in by that frame, and ChainBuilder
 * puts each at the front of the text. stack_context needs the GIL held; the printing functions
 * take it themselves. current_error_text and report_failure rethrow the current exception, so they
 * must be called while one is being handled.
 */
#include "diagnostics/stack_context.h"

#include <pybind11/pybind11.h>
#include <frameobject.h>
#include <sys/time.h>
#include <unistd.h>
#include <cxxabi.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <deque>
#include <string_view>
#include <vector>

#include "core/console.h"
#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/unicode.h"

namespace py = pybind11;

namespace vexto {

namespace {

// Frames of thread start-up, request serving, event loops and generator and
// context-manager plumbing add nothing to the chain.
bool is_skipped_name(std::u32string_view name) {
  // Matching is by function name alone, so a `run` or `execute` of any module is left out. The
  // array size must grow with the list.
  static const std::array<std::u32string_view, 25> kSkip = {
      U"print_stack_linenos", U"start", U"_Popen", U"__init__", U"_launch",
      U"_bootstrap", U"run", U"_bootstrap_inner", U"process_request_thread",
      U"finish_request", U"handle", U"handle_one_request", U"run_wsgi",
      U"execute", U"__call__", U"wsgi_app", U"full_dispatch_request",
      U"dispatch_request", U"__next__", U"iter_encoded", U"run_until_complete",
      U"run_forever", U"_run_once", U"_run", U"__enter__"};
  for (auto s : kSkip) {
    if (s == name) return true;
  }
  return false;
}

// The names are kept as pointers and must outlive the frame. `caller` serves only for comparison
// and is not dereferenced.
struct OpenNativeFrame {
  const char* module;
  const char* function;
  unsigned line;         // where the frame was opened
  PyFrameObject* caller;  // the host frame running when it was opened (borrowed; outlives it)
};

// The thread's open native frames, outermost first.
std::vector<OpenNativeFrame>& native_frames() {
  // Being per thread, the stack needs no lock, and a context shows the native frames of its own
  // thread.
  thread_local std::vector<OpenNativeFrame> frames;
  return frames;
}

std::string hex(unsigned long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", v);
  return buf;
}

// Local date and time as the host prints a naive datetime.
std::string now_text() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  std::tm local;
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  std::string out(buf, n);
  // Python's str() of a datetime leaves the fraction out when it is zero; otherwise 250
  // microseconds print as ".000250".
  if (tv.tv_usec != 0) {
    std::snprintf(buf, sizeof buf, ".%06ld", static_cast<long>(tv.tv_usec));
    out += buf;
  }
  return out;
}

std::u32string code_text(PyObject* code, const char* attr) {
  py::object v = py::reinterpret_steal<py::object>(PyObject_GetAttrString(code, attr));
  if (!v) throw py::error_already_set();
  return to_u32(v);
}

// Steps 4 to 8 of the chain for one frame, native or host.
class ChainBuilder {
 public:
  void add(const std::u32string& filename, const std::u32string& function, int line) {
    size_t slash = filename.rfind(U'/');
    std::u32string base = slash == std::u32string::npos ? filename : filename.substr(slash + 1);
    std::u32string module = base.size() >= 3 ? base.substr(0, base.size() - 3) : std::u32string();
    bool is_source = base.size() >= 3 && base.compare(base.size() - 3, 3, U".py") == 0;
    std::u32string line_text = utf8_to_u32(std::to_string(line));
    if (is_source) {
      if (function == U"<module>") {
        elements_.push_front(line_text + U">");
      } else if (!is_skipped_name(function)) {
        std::u32string element = module != previous_ ? module + U"." + function : function;
        elements_.push_front(element + U":" + line_text + U">");
      }
    }
    // Updated for skipped frames too, so the next frame is compared with the one it called
    // directly, shown or not.
    previous_ = module;
  }

  std::string chain() const {
    std::u32string out;
    for (auto& e : elements_) out += e;
    return u32_to_utf8(out);
  }

 private:
  std::deque<std::u32string> elements_;
  std::u32string previous_ = U"mylog";  // the walker's own module comes first
};

std::string build_chain(unsigned innermost_line) {
  ChainBuilder chain;
  const std::vector<OpenNativeFrame>& natives = native_frames();
  size_t pending = natives.size();  // natives[0, pending) are still to add, innermost last
  PyFrameObject* frame = PyEval_GetFrame();  // borrowed
  // Only a native frame with no host code running inside it is building
  // this context: it shows the line doing so.
  bool native_innermost = pending > 0 && natives.back().caller == frame;
  // Adds the native frames opened while `caller` was running, latest first, and stops at the first
  // one that belongs to another host frame.
  auto add_natives_called_from = [&](PyFrameObject* caller) {
    while (pending > 0 && natives[pending - 1].caller == caller) {
      const OpenNativeFrame& f = natives[pending - 1];
      // The innermost native frame shows the line that asked for the context; the others show
      // where they were opened.
      unsigned line = native_innermost && pending == natives.size() ? innermost_line : f.line;
      chain.add(utf8_to_u32(std::string(f.module) + ".py"), utf8_to_u32(f.function), static_cast<int>(line));
      --pending;
    }
  };
  // The loop drops one reference per frame, and PyEval_GetFrame lends its frame without one, so
  // one is taken here.
  Py_XINCREF(frame);
  while (frame != nullptr) {
    // Native frames go in before their host frame because they lie further in than it does.
    add_natives_called_from(frame);
    PyObject* code = reinterpret_cast<PyObject*>(PyFrame_GetCode(frame));  // new reference
    std::u32string filename = code_text(code, "co_filename");
    std::u32string function = code_text(code, "co_name");
    Py_DECREF(code);
    chain.add(filename, function, PyFrame_GetLineNumber(frame));

    PyFrameObject* back = PyFrame_GetBack(frame);  // new reference
    Py_DECREF(frame);
    frame = back;
  }
  add_natives_called_from(nullptr);  // opened on a thread without host frames
  return chain.chain();
}

}  // namespace

NativeFrame::NativeFrame(const char* module, const char* function, std::source_location opened) {
  // PyEval_GetFrame may be called only with the GIL held; without it the frame is recorded as
  // having no host caller.
  native_frames().push_back({module, function, opened.line(), vexto::holds_gil() ? PyEval_GetFrame() : nullptr});
}

// Removes the latest entry, whichever it is, so NativeFrame objects must end on their own thread
// in reverse order of creation, as local variables do.
NativeFrame::~NativeFrame() { native_frames().pop_back(); }

namespace {

// str() of a host exception, surrogates kept; GIL held.
std::string exception_text(const py::error_already_set& e) {
  PyObject* text = PyObject_Str(e.value().ptr());
  if (text == nullptr) {
    // A failing str() sets an exception of its own, which must not stay pending while an error is
    // being reported.
    PyErr_Clear();
    return "<exception str() failed>";
  }
  return to_utf8(py::reinterpret_steal<py::str>(text));
}

}  // namespace

// The bare `throw` brings back the exception being handled so that its type can be sorted; with
// none active it would end the process.
std::string current_error_text() {
  try {
    throw;
  } catch (py::error_already_set& e) {
    vexto::HostGilAcquire gil;
    // A host exception that does not count as an ordinary failure travels on to the caller instead
    // of becoming text.
    if (!is_ordinary_failure(e)) throw;
    return exception_text(e);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const HostInterrupt&) {
    // Stops must keep unwinding; without these handlers the catch-all below would turn them into
    // an error message.
    throw;
  } catch (const WorkStopped&) {
    throw;
  } catch (abi::__forced_unwind&) {
    // The C++ runtime throws this to unwind a cancelled or exiting thread, and swallowing it would
    // abort the process.
    throw;
  } catch (...) {
    return "unknown error";
  }
}

// There is no catch-all here: an exception that matches neither handler passes through unreported.
void report_failure(long line, bool flush, std::source_location where) {
  std::string text;
  try {
    throw;
  } catch (py::error_already_set& e) {
    vexto::HostGilAcquire gil;
    if (!is_ordinary_failure(e)) throw;
    text = exception_text(e);
  } catch (const std::exception& e) {
    text = e.what();
  }
  report_error(line, text, flush, where);
}

// The result looks like "1a2b-7f10:2024-05-01 12:00:00.000250[g:30>a.f:12>]", with both ids in
// hexadecimal.
std::string stack_context(std::source_location where) {
  std::string chain = build_chain(where.line());
  return hex(static_cast<unsigned long long>(getpid())) + "-" +
         hex(static_cast<unsigned long long>(PyThread_get_thread_ident())) + ":" + now_text() + "[" + chain + "]";
}

void print_context_line(std::string_view text, std::source_location where) {
  std::string line;
  {
    // Held just while the context is built; this scope has given it up before print_line runs.
    vexto::HostGilAcquire gil;
    line = stack_context(where);
  }
  line += ' ';
  line += text;
  print_line(line);
}

void report_error(long line, std::string_view error_text, bool flush, std::source_location where) {
  std::string text;
  {
    vexto::HostGilAcquire gil;
    // Sets aside a pending Python exception and restores it at the end of the block, as the calls
    // in stack_context must not run with one set.
    py::error_scope keep_error;
    text = stack_context(where);
  }
  text += " 行号 ";
  text += std::to_string(line);
  text += ' ';
  text += error_text;
  print_line(text, flush);
}

}  // namespace vexto
