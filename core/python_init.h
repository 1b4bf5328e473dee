// Start-up shared by every deliverable.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto {

// Registers the core's host types (once per process, in the hidden module
// "_vexto_core"). Every deliverable's initialiser calls this first.
void init_core();

}  // namespace vexto
