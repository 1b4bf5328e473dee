// Contributions to host modules, gathered at library load.
//
// Any source file may add names to a deliverable ("vexto_image") or to a
// carried module ("myos", "mylog", ...) with a static BindingRegistrar. A
// module's contributions run in ascending `order` when it is built, so each
// area owns its own files and no binding list is edited by two areas.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto {

using BindFn = void (*)(pybind11::module_& module);

struct BindingRegistrar {
  BindingRegistrar(const char* module, int order, BindFn bind);
};

// Runs every contribution registered for `module` on `m`, then gives the
// module's functions and classes the binding layer's entry (host_entry.h).
void apply_bindings(const char* module, pybind11::module_& m);

// Whether anything is registered for `module`.
bool has_bindings(const char* module);

// A carried module for a deliverable that imports it: ours when already
// built, else the host's own when sys.modules holds one, else ours, built now
// and entered into sys.modules.
pybind11::module_ import_carried(const char* name);

// Builds (once) our carried module `name` and enters it into sys.modules,
// replacing any other: what vexto_page does for the modules it carries.
pybind11::module_ install_carried(const char* name);

// `from source import *`: the names in __all__, else every name without a
// leading "_".
void star_import(pybind11::module_& target, const pybind11::module_& source);

// synchronized(lock): the decorator factory the carried modules share. The
// decorator (named "decorator", no documentation) wraps a host or built-in
// function into a functools.partial that holds `lock` around each call and
// carries the function's name and documentation.
pybind11::object make_synchronized(pybind11::object lock);

// The class of task-state strings both mygpt and vexto_page define: a plain
// class (base object) whose constants PENDING .. TIMEOUT hold their names in
// lower case, with `module` as its __module__.
pybind11::object make_task_status_class(const char* module);

}  // namespace vexto
