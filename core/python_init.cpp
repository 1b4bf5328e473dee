#include "core/python_init.h"

#include "core/lazy_sequence.h"

namespace py = pybind11;

namespace vexto {

void init_core() {
  static bool done = false;  // guarded by the GIL (module import)
  if (done) return;
  auto core = py::reinterpret_steal<py::module_>(PyModule_New("_vexto_core"));
  if (!core) throw py::error_already_set();
  register_lazy_sequence_type(core);
  py::module_::import("sys").attr("modules")["_vexto_core"] = core;
  done = true;
}

}  // namespace vexto
