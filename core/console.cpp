#include "core/console.h"

#include <pybind11/pybind11.h>

#include "core/unicode.h"

namespace py = pybind11;

namespace vexto {

namespace {
thread_local LineCapture* t_capture = nullptr;
}  // namespace

LineCapture::LineCapture() : outer_(t_capture) { t_capture = this; }
LineCapture::~LineCapture() { t_capture = outer_; }

void print_line(std::string_view text, bool flush) {
  if (t_capture != nullptr) {
    t_capture->lines_.push_back({std::string(text), flush});
    return;
  }
  py::gil_scoped_acquire gil;
  // Keep any exception the caller is handling intact while we print.
  py::error_scope keep_error;
  PyObject* out = PySys_GetObject("stdout");  // borrowed
  if (out == nullptr || out == Py_None) return;
  try {
    py::handle stdout_obj(out);
    std::string line(text);
    line.push_back('\n');
    stdout_obj.attr("write")(utf8_to_py(line));
    if (flush) stdout_obj.attr("flush")();
  } catch (py::error_already_set&) {
    // A broken stdout must not turn a diagnostic into a failure.
  }
}

}  // namespace vexto
