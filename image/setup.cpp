// vexto_image's module set-up: the diagnostics names, the storage facade's
// start-up, the outside modules the host expects to be importable, and the
// host modules and settings the image functions share.
#include "core/config.h"
#include "core/console.h"
#include "core/module_bindings.h"

namespace py = pybind11;

namespace vexto {
namespace {

void bind_setup(py::module_& m) {
  py::module_ log = import_carried("mylog");
  star_import(m, log);
  // Importing the facade chooses the storage back end for the process.
  if (has_bindings("myos")) m.attr("os") = import_carried("myos");
  for (const char* name : {"io", "myfile", "re", "traceback", "threading", "shutil", "inspect",
                           "multiprocessing", "time", "configparser", "np", "json"}) {
    m.attr(name) = py::module_::import(name);
  }
  m.attr("defaultdict") = py::module_::import("collections").attr("defaultdict");
  m.attr("Empty") = py::module_::import("queue").attr("Empty");
  m.attr("config") = Config::load().parser();
  m.attr("np") = py::module_::import("numpy");
  m.attr("os") = py::module_::import("os");
  m.def("test", [] { print_line("image ok"); });
}

const BindingRegistrar kSetup("vexto_image", 0, bind_setup);

}  // namespace
}  // namespace vexto
