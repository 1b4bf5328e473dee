#include "wordbase/tables/frames.h"

#include <pybind11/eval.h>

#include "core/host_failures.h"
#include "core/unicode.h"
#include "wordbase/common/setup.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

py::module_ pandas() {
  static PyObject* module = py::module_::import("pandas").inc_ref().ptr();
  return py::reinterpret_borrow<py::module_>(module);
}

// The failure's traceback. One that a C-level host call raised here has
// none, where the host's own code would hold the frame it ran in: a
// traceback of the calling frame stands for it.
py::object traceback_of(const py::error_already_set& e) {
  if (e.trace()) return e.trace();
  PyFrameObject* frame = PyEval_GetFrame();
  if (frame == nullptr) return py::none();
  return py::module_::import("types").attr("TracebackType")(py::none(), py::handle(reinterpret_cast<PyObject*>(frame)),
                                                             0, PyFrame_GetLineNumber(frame));
}

}  // namespace

py::list read_frames(py::handle html) { return pandas().attr("read_html")(html); }

py::object read_first_frame(py::handle html) {
  static PyObject* first = py::eval("lambda frames: frames[0]").release().ptr();
  return py::handle(first)(read_frames(html));
}

py::object object_frame(py::handle frame) {
  return pandas().attr("DataFrame")(frame, py::arg("dtype") = py::module_::import("builtins").attr("object"));
}

py::object drop_empty_rows(py::handle frame) {
  return frame.attr("dropna")(py::arg("axis") = 0, py::arg("how") = "all");
}

std::u32string write_bare_table(py::handle frame) {
  return to_u32(frame.attr("to_html")(py::arg("header") = false, py::arg("index") = false));
}

void log_failure(int line, const std::string& head, const py::error_already_set& e) {
  log_info(line, head);
  log_info(line, to_utf8(py::str(e.type())));
  log_info(line, to_utf8(py::str(e.value())));
  log_info(line, to_utf8(py::str(traceback_of(e))));
}

}  // namespace vexto::wordbase
