/*
 * Finds a date in host text through the time parser, and formats durations with Python's own
 * arithmetic and formatting, so that number types behave as they do in the host.
 */
#include "diagnostics/date_helpers.h"

#include "core/host_gil.h"
#include "core/unicode.h"
#include "diagnostics/time_parser.h"

namespace py = pybind11;

namespace vexto {

std::string getdate(py::handle txt, double time_base) {
  if (!PyUnicode_Check(txt.ptr())) return "";
  std::u32string text = to_u32(txt);
  std::optional<timeparse::TimeResult> found;
  {
    // `text` is already a C++ copy, so the parser touches no Python object while the GIL is
    // released.
    vexto::HostGilRelease nogil;
    found = timeparse::parse_time(text, time_base);
  }
  if (!found || found->end.size() < 10) return "";
  return found->end.substr(0, 10);
}

py::str seconds_to_hms(py::handle seconds) {
  auto divmod = [](py::handle a, long b) {
    py::object pair = py::reinterpret_steal<py::object>(PyNumber_Divmod(a.ptr(), py::int_(b).ptr()));
    if (!pair) throw py::error_already_set();
    return std::make_pair(py::object(pair[py::int_(0)]), py::object(pair[py::int_(1)]));
  };
  auto two_digits = [](const py::object& v) {
    PyObject* s = PyObject_Format(v.ptr(), py::str("02d").ptr());
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s).cast<std::string>();
  };
  // 3661 splits into 1 hour and 61 seconds, then 1 minute and 1 second: "1:01:01". The hours are
  // not padded.
  auto [hours, rest] = divmod(seconds, 3600);
  auto [minutes, secs] = divmod(rest, 60);
  bool has_hours = PyObject_RichCompareBool(hours.ptr(), py::int_(0).ptr(), Py_GT) == 1;
  // A comparison that raised returns -1, which reads as "no hours" above; the pending exception
  // tells the two apart.
  if (PyErr_Occurred()) throw py::error_already_set();
  if (has_hours) {
    std::string h = py::str(hours);
    std::string m = two_digits(minutes);
    return py::str(h + ":" + m + ":" + two_digits(secs));
  }
  std::string m = two_digits(minutes);
  return py::str(m + ":" + two_digits(secs));
}

}  // namespace vexto
