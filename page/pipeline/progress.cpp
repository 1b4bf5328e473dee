/*
 * Finds the host's Redis client, names a task's counters and adds to them.
 */
#include "page/pipeline/progress.h"

#include <string>

#include "page/locators/chunked_question.h"

namespace py = pybind11;

namespace vexto::page {

py::object progress_client() {
  py::object client = page_global("myredis");
  int truth = PyObject_IsTrue(client.ptr());
  if (truth < 0) throw py::error_already_set();
  return truth ? client : py::none();
}

py::str progress_key(const char* name, const py::handle& task_id) {
  // Checked by hand because the py::str conversion below would turn other objects into text and
  // accept them.
  if (!PyUnicode_Check(task_id.ptr())) {
    throw py::type_error(std::string("can only concatenate str (not \"") + Py_TYPE(task_id.ptr())->tp_name +
                         "\") to str");
  }
  return py::str(std::string("task_process_") + name + ":" + std::string(py::str(task_id)));
}

void count_progress(const py::object& client, const char* name, const py::handle& task_id, long n) {
  py::str key = progress_key(name, task_id);
  // INCRBY starts a missing counter at 0, so a lapsed key counts again from n; the expiry must
  // follow it, as a new key has none.
  client.attr("execute_command")("INCRBY", key, n);
  client.attr("execute_command")("EXPIRE", key, 3600);
}

}  // namespace vexto::page
