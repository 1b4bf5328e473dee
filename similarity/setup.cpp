// vexto_similarity's module set-up: the names of mylog, as a star import
// gives them, the storage facade as `os` and the host modules the module's
// names refer to.
#include "core/module_bindings.h"

namespace py = pybind11;

namespace vexto {
namespace {

void bind_setup(py::module_& m) {
  py::module_ log = import_carried("mylog");
  star_import(m, log);
  if (has_bindings("myos")) m.attr("os") = import_carried("myos");
  auto import = [](const char* name) { return py::module_::import(name); };
  m.attr("re") = import("re");
  m.attr("math") = import("math");
  m.attr("Counter") = import("collections").attr("Counter");
  m.attr("defaultdict") = import("collections").attr("defaultdict");
  m.attr("SequenceMatcher") = import("difflib").attr("SequenceMatcher");
  m.attr("json") = import("json");
  m.attr("time") = import("time");
  m.attr("hashlib") = import("hashlib");
  m.attr("datetime") = import("datetime").attr("datetime");
  m.attr("URLError") = import("urllib.error").attr("URLError");
  import("urllib.request");
  import("urllib.parse");
  m.attr("urllib") = import("urllib");
}

const BindingRegistrar kSetup("vexto_similarity", 0, bind_setup);

}  // namespace
}  // namespace vexto
