// vexto_page: page evaluation, and the carrier of the shared host modules.
#include <pybind11/pybind11.h>

#include "core/module_bindings.h"
#include "core/python_init.h"

namespace py = pybind11;

VEXTO_MODULE(vexto_page, m) {
  vexto::init_core();
  // The modules the set-up imports later (mygpt, myapprox, wordbase) are
  // installed by it, so their own set-ups run at their place in its order.
  for (const char* name : {"mylog", "mydate", "myos"}) {
    if (vexto::has_bindings(name)) vexto::install_carried(name);
  }
  vexto::apply_bindings("vexto_page", m);
  for (const char* name : {"mygpt", "wordbase", "myapprox"}) {
    if (vexto::has_bindings(name)) vexto::install_carried(name);
  }
}
