// vexto_similarity's module set-up: the names of mylog, as a star import gives them.
#include "core/module_bindings.h"

namespace py = pybind11;

namespace vexto {
namespace {

void bind_setup(py::module_& m) {
  py::module_ log = import_carried("mylog");
  star_import(m, log);
}

const BindingRegistrar kSetup("vexto_similarity", 0, bind_setup);

}  // namespace
}  // namespace vexto
