/*
 * Reads a task's three counters and turns them into a percentage line, giving up quietly when a
 * counter is missing or the counts leave nothing to show.
 */
#include "page/pipeline/progress_check.h"

#include "core/host_number.h"
#include "core/json_writer.h"
#include "core/unicode.h"
#include "page/pipeline/host_values.h"
#include "page/pipeline/progress.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

// int() of the counter's stored bytes read as UTF-8 text.
py::int_ counter_value(const py::object& stored) {
  py::object text = stored.attr("decode")("utf-8");
  PyObject* value = PyLong_FromUnicodeObject(text.ptr(), 10);
  if (value == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::int_>(value);
}

// str(round(value, 2)) appended to docsname and ",".
py::object percent_text(const py::handle& docsname, double value) {
  std::string number = float_repr(python_round(value, 2));
  return host_add(host_add(docsname, py::str(",")), utf8_to_py(number + "%"));
}

}  // namespace

py::str process_line(const py::handle& content) {
  return utf8_to_py(styled_line("process", to_utf8(content)));
}

std::optional<py::str> progress_check(const py::handle& task_id, const py::handle& docsname,
                                      const py::handle& factors) {
  py::object client = progress_client();
  if (client.is_none()) return std::nullopt;
  py::object stored[3];
  const char* names[3] = {"thread", "count", "finish"};
  for (int i = 0; i < 3; ++i) stored[i] = client.attr("get")(progress_key(names[i], task_id));
  for (const py::object& s : stored) {
    // A missing counter reads as None and ends the check; a stored zero is the non-empty bytes "0"
    // and passes.
    if (!host_truth(s)) return std::nullopt;
  }
  py::int_ thread = counter_value(stored[0]), count = counter_value(stored[1]), finish = counter_value(stored[2]);
  operator_line({count, finish}, true);
  const long long t = thread.cast<long long>(), c = count.cast<long long>(), f = finish.cast<long long>();
  // Keeps the divisions by c below from meeting zero, and gives no line once f has caught up with
  // c.
  if (!(c > 0 && c > f)) return std::nullopt;
  operator_line({percent_text(docsname, 100.0 * static_cast<double>(f) / static_cast<double>(c))}, true);
  const double factor_count = static_cast<double>(py::len(factors));
  // Half the scale is finished questions, half is started factors: f = 5 of c = 10 gives 25, t = 2
  // of 8 factors gives 12.5, together "37.5%". The operator line above shows questions alone, here
  // 50.
  const double p = 50.0 * static_cast<double>(f) / static_cast<double>(c) + 50.0 * static_cast<double>(t) / factor_count;
  return process_line(percent_text(docsname, p));
}

}  // namespace vexto::page
