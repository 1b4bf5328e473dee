/*
 * Reaches the Python module mydb by attribute look-up and converts values at that border.
 * task_store() runs the import for each use, which Python normally answers from sys.modules after
 * the first time. The readers of module-level names turn Python errors into a fallback, while the
 * load, cancel and save calls let them reach the caller.
 */
#include "llm/task_store.h"

#include "core/host_gil.h"
#include "core/unicode.h"
#include "llm/settings.h"

namespace py = pybind11;

namespace vexto::llm {

py::module_ task_store() {
  HostGilAcquire gil;
  return py::module_::import("mydb");
}

py::object task_store_number(const char* name, py::object fallback) {
  HostGilAcquire gil;
  try {
    py::object value = py::getattr(task_store(), name, py::none());
    // Python's bool is a subclass of int, so True would pass PyLong_Check; it is excluded and
    // gives the fallback.
    bool number = (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr())) && !PyBool_Check(value.ptr());
    return number ? value : fallback;
  } catch (py::error_already_set&) {  // no task store: the fallback
    return fallback;
  }
}

std::string task_store_text(const char* name, const std::string& fallback) {
  HostGilAcquire gil;
  try {
    py::object value = py::getattr(task_store(), name, py::none());
    // None counts as absent; other values go through str(), so 5 becomes "5".
    return value.is_none() ? fallback : to_utf8(py::str(value));
  } catch (py::error_already_set&) {
    return fallback;
  }
}

py::object load_task(const py::object& task_id) {
  HostGilAcquire gil;
  return task_store().attr("load_task")(task_id);
}

bool cancelled_task(const py::object& task_id) {
  HostGilAcquire gil;
  // Python truth testing applies: None or 0 reads as not cancelled.
  return py::bool_(task_store().attr("cancelled_task")(task_id));
}

void save_stream_debug(const py::object& task_id, const std::string& url, const std::string& text) {
  HostGilAcquire gil;
  task_store().attr("save_stream_debug")(task_id, wall_nanoseconds(), utf8_to_py(url), utf8_to_py(text));
}

void save_gpt_history(const HistoryRecord& r) {
  HostGilAcquire gil;
  task_store().attr("save_gpt_history")(r.task_id, r.user_id, r.corp_id, wall_nanoseconds(), utf8_to_py(r.url),
                                        utf8_to_py(r.body), utf8_to_py(r.answer), r.start, r.end,
                                        r.input_tokens, r.output_tokens);
}

}  // namespace vexto::llm
