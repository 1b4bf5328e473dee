#include "core/python_init.h"

#include "core/host_entry.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/lazy_sequence.h"

namespace py = pybind11;

namespace vexto {

namespace {

// The importing thread inside a set-up: its work in flight for the exit
// check, parked when the interpreter is already finalising.
struct ImportScope {
  ImportScope() { enter_native_call(); }
  ~ImportScope() { leave_native_call(); }
  ImportScope(const ImportScope&) = delete;
  ImportScope& operator=(const ImportScope&) = delete;
};

// Before any other set-up: the host's main thread known (so that it is
// never parked) and the exit check in place.
void prepare_import() {
  if (!note_host_main_thread()) throw py::error_already_set();
  install_host_exit_gate();
}

// The failure being handled becomes the importer's exception: the host's
// own when it is one (a configparser error, a setting's KeyError or
// ValueError, Ctrl-C during a wait of the set-up), else ImportError with
// its text.
void set_import_failure() {
  try {
    throw;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const HostInterrupt& interrupt) {
    interrupt.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  }
}

}  // namespace

void init_core() {
  static bool done = false;  // guarded by the GIL (module import)
  if (done) return;
  prepare_import();
  auto core = py::reinterpret_steal<py::module_>(PyModule_New("_vexto_core"));
  if (!core) throw py::error_already_set();
  register_lazy_sequence_type(core);
  apply_host_entry(core);
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const HostInterrupt& interrupt) {
      interrupt.restore();
    } catch (const WorkStopped&) {
      // A stopped batch worker leaving host code it runs: an interrupt, so
      // that no handler of ordinary errors takes it for a failure.
      PyErr_SetNone(PyExc_KeyboardInterrupt);
    }
  });
  py::module_::import("sys").attr("modules")["_vexto_core"] = core;
  done = true;
}

PyObject* run_module_init(py::module_ (*make)(), void (*init)(py::module_&)) {
  ParkWhenEnded park;  // the interpreter may end an importing thread anywhere in here
  try {
    py::module_ module = make();
    prepare_import();
    ImportScope inside;
    init(module);
    if (restore_held_host_exception()) return nullptr;  // raised by a handler while the set-up printed
    return module.ptr();  // as PYBIND11_MODULE returns it
  } catch (...) {
    set_import_failure();
  }
  return nullptr;
}

int run_c_module_init(PyObject* module, int (*body)(PyObject*)) {
  ParkWhenEnded park;
  try {
    prepare_import();
    ImportScope inside;
    const int status = body(module);
    return restore_held_host_exception() ? -1 : status;
  } catch (...) {
    set_import_failure();
  }
  return -1;
}

}  // namespace vexto
