#include "diagnostics/stack_context.h"

#include <pybind11/pybind11.h>
#include <frameobject.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <deque>
#include <string_view>

#include "core/console.h"
#include "core/unicode.h"

namespace py = pybind11;

namespace vexto {

namespace {

// Frames of thread start-up, request serving, event loops and generator and
// context-manager plumbing add nothing to the chain.
bool is_skipped_name(std::u32string_view name) {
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

std::string build_chain() {
  std::deque<std::u32string> elements;
  std::u32string previous = U"mylog";  // the walker's own module comes first
  PyFrameObject* frame = PyEval_GetFrame();  // borrowed
  Py_XINCREF(frame);
  while (frame != nullptr) {
    PyObject* code = reinterpret_cast<PyObject*>(PyFrame_GetCode(frame));  // new reference
    std::u32string filename = code_text(code, "co_filename");
    std::u32string function = code_text(code, "co_name");
    Py_DECREF(code);
    int line = PyFrame_GetLineNumber(frame);

    size_t slash = filename.rfind(U'/');
    std::u32string base = slash == std::u32string::npos ? filename : filename.substr(slash + 1);
    std::u32string module = base.size() >= 3 ? base.substr(0, base.size() - 3) : std::u32string();
    bool is_source = base.size() >= 3 && base.compare(base.size() - 3, 3, U".py") == 0;
    std::u32string line_text = utf8_to_u32(std::to_string(line));
    if (is_source) {
      if (function == U"<module>") {
        elements.push_front(line_text + U">");
      } else if (!is_skipped_name(function)) {
        std::u32string element = module != previous ? module + U"." + function : function;
        elements.push_front(element + U":" + line_text + U">");
      }
    }
    previous = module;

    PyFrameObject* back = PyFrame_GetBack(frame);  // new reference
    Py_DECREF(frame);
    frame = back;
  }
  std::u32string chain;
  for (auto& e : elements) chain += e;
  return u32_to_utf8(chain);
}

}  // namespace

std::string stack_context() {
  std::string chain = build_chain();
  return hex(static_cast<unsigned long long>(getpid())) + "-" +
         hex(static_cast<unsigned long long>(PyThread_get_thread_ident())) + ":" + now_text() + "[" + chain + "]";
}

void print_context_line(std::string_view text) {
  std::string line;
  {
    py::gil_scoped_acquire gil;
    line = stack_context();
  }
  line += ' ';
  line += text;
  print_line(line);
}

void report_error(long line, std::string_view error_text, bool flush) {
  std::string text;
  {
    py::gil_scoped_acquire gil;
    py::error_scope keep_error;
    text = stack_context();
  }
  text += " 行号 ";
  text += std::to_string(line);
  text += ' ';
  text += error_text;
  print_line(text, flush);
}

}  // namespace vexto
