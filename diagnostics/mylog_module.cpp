// The host module "mylog": the call-stack context and the standard modules
// every star-importer of mylog expects to receive with it.
#include <pybind11/pybind11.h>

#include "core/module_bindings.h"
#include "diagnostics/stack_context.h"

namespace py = pybind11;

namespace vexto {
namespace {

void fill_mylog(py::module_& m) {
  m.attr("re") = py::module_::import("re");
  m.attr("traceback") = py::module_::import("traceback");
  m.attr("threading") = py::module_::import("threading");
  m.attr("defaultdict") = py::module_::import("collections").attr("defaultdict");
  m.attr("shutil") = py::module_::import("shutil");
  m.attr("inspect") = py::module_::import("inspect");
  m.attr("random") = py::module_::import("random");
  m.def("print_stack_linenos", [] { return stack_context(); });
}

const BindingRegistrar kMylog("mylog", 0, fill_mylog);

}  // namespace
}  // namespace vexto
