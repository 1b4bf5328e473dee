// Failure reports that leave the host's own exceptions alone.
#pragma once

#include <pybind11/pybind11.h>

#include "core/host_failures.h"
#include "core/host_signals.h"

namespace vexto::image {

// Called inside a catch (...) handler that reports a failure and returns a
// fall-back value: rethrows what is the host's own (Ctrl-C, a signal
// handler's exception, a pending interrupt of ours), which must leave the
// call. GIL held.
inline void rethrow_if_host_own() {
  try {
    throw;
  } catch (const pybind11::error_already_set& e) {
    if (!is_ordinary_failure(e)) throw;
  } catch (const HostInterrupt&) {
    throw;
  } catch (...) {
  }
}

}  // namespace vexto::image
