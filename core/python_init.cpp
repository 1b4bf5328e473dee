#include "core/python_init.h"

#include "core/host_entry.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/lazy_sequence.h"

namespace py = pybind11;

namespace vexto {

void init_core() {
  static bool done = false;  // guarded by the GIL (module import)
  if (done) return;
  auto core = py::reinterpret_steal<py::module_>(PyModule_New("_vexto_core"));
  if (!core) throw py::error_already_set();
  register_lazy_sequence_type(core);
  apply_host_entry(core);
  note_host_main_thread();
  install_host_exit_gate();  // before any worker thread of a call takes the GIL
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const HostInterrupt& interrupt) {
      interrupt.restore();
    }
  });
  py::module_::import("sys").attr("modules")["_vexto_core"] = core;
  done = true;
}

PyObject* run_module_init(py::module_& module, void (*init)(py::module_&)) {
  try {
    init(module);
    return module.ptr();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const HostInterrupt& interrupt) {
    interrupt.restore();  // Ctrl-C during a wait of the set-up
  } catch (const py::builtin_exception& e) {
    e.set_error();  // the host's own exception type (a setting's KeyError, ValueError)
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  }
  return nullptr;
}

}  // namespace vexto
