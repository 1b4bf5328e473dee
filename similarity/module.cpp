// vexto_similarity initialiser: every area's contributions, in their registered order.
#include <pybind11/pybind11.h>

#include "core/module_bindings.h"
#include "core/python_init.h"

VEXTO_MODULE(vexto_similarity, m) {
  vexto::init_core();
  vexto::apply_bindings("vexto_similarity", m);
}
