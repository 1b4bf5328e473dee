// The host module "mydate".
#include <pybind11/pybind11.h>

#include <exception>
#include <string>

#include "core/module_bindings.h"
#include "diagnostics/date_helpers.h"

namespace py = pybind11;

namespace vexto {
namespace {

void fill_mydate(py::module_& m) {
  py::module_ time = py::module_::import("time");
  m.attr("time") = time;
  // Any failure, reading the clock included, answers the empty string.
  m.def("getdate", [](py::object txt) -> std::string {
    double now = 0;
    try {
      now = py::float_(py::module_::import("time").attr("time")()).cast<double>();
    } catch (const std::exception&) {
      return "";
    }
    return getdate(txt, now);
  }, py::arg("txt"));
  m.def("seconds_to_hms", [](py::object seconds) { return seconds_to_hms(seconds); }, py::arg("seconds"));
}

const BindingRegistrar kMydate("mydate", 0, fill_mydate);

}  // namespace
}  // namespace vexto
