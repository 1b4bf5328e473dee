// vexto_page: page evaluation, and the carrier of the shared host modules.
#include <pybind11/pybind11.h>

#include "core/module_bindings.h"
#include "core/python_init.h"

namespace py = pybind11;

VEXTO_MODULE(vexto_page, m) {
  vexto::init_core();
  // The carried modules, in the order they depend on each other.
  for (const char* name : {"mylog", "mydate", "myos", "mygpt", "wordbase", "myapprox"}) {
    if (vexto::has_bindings(name)) vexto::install_carried(name);
  }
  vexto::apply_bindings("vexto_page", m);
}
