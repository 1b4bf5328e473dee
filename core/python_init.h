// Start-up shared by every deliverable.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto {

// Registers the core's host types (once per process, in the hidden module
// "_vexto_core"). Every deliverable's initialiser calls this first.
void init_core();

// Runs a deliverable's initialiser on the module object `make` creates. A
// failure reaches the importer as the exception itself (a configparser error
// from reading "sorvan.ini", for instance), so `except configparser.Error`
// sees it, as does a pybind11 builtin exception (KeyError, ValueError);
// another C++ failure becomes ImportError with its text, and Ctrl-C during a
// wait of the set-up (a server that never answers) KeyboardInterrupt.
// A host thread importing counts as inside a call for the exit gate, and one
// that the interpreter ends meanwhile is parked.
PyObject* run_module_init(pybind11::module_ (*make)(), void (*init)(pybind11::module_&));

// Runs `body` of a module's initialiser written against the C API (0 on
// success, -1 with an exception set) the same way.
int run_c_module_init(PyObject* module, int (*body)(PyObject*));

}  // namespace vexto

// PYBIND11_MODULE, except that initialisation failures are not wrapped in
// "ImportError: initialization failed".
#define VEXTO_MODULE(name, variable)                                                            \
  static ::pybind11::module_::module_def vexto_module_def_##name;                               \
  static void vexto_module_init_##name(::pybind11::module_&);                                   \
  extern "C" PYBIND11_EXPORT PyObject* PyInit_##name();                                         \
  extern "C" PYBIND11_EXPORT PyObject* PyInit_##name() {                                        \
    PYBIND11_CHECK_PYTHON_VERSION                                                               \
    return ::vexto::run_module_init(                                                            \
        [] {                                                                                    \
          PYBIND11_ENSURE_INTERNALS_READY                                                       \
          return ::pybind11::module_::create_extension_module(#name, nullptr,                   \
                                                              &vexto_module_def_##name);        \
        },                                                                                      \
        vexto_module_init_##name);                                                              \
  }                                                                                             \
  void vexto_module_init_##name(::pybind11::module_&(variable))
