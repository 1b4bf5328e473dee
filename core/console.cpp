#include "core/console.h"

#include <pybind11/pybind11.h>

#include "core/host_gil.h"
#include "core/redact.h"
#include "core/unicode.h"

#include <csignal>

namespace py = pybind11;

namespace vexto {

namespace {
thread_local LineCapture* t_capture = nullptr;
}  // namespace

LineCapture::LineCapture() : outer_(t_capture) { t_capture = this; }
LineCapture::~LineCapture() { t_capture = outer_; }

namespace {

// Writes the line that `make` builds (under the GIL) to sys.stdout.
template <class Make>
void write_line(const Make& make, bool flush) {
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
    // A broken stdout must not turn a diagnostic into a failure. Ctrl-C
    // whose handler raised while the host wrote is not lost: the signal is
    // set pending again, for the caller's next check of the host's signals.
    if (e.matches(PyExc_KeyboardInterrupt)) PyErr_SetInterruptEx(SIGINT);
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
        return utf8_to_py(line);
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
