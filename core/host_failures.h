// Which host exceptions our code may handle as a failure of its work.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto {

// Whether a host exception caught by our code is an ordinary failure of the
// work it did (a host call that failed), which a Part's failure handling may
// report and replace by its fall-back value. Not one: an exception outside
// Exception (KeyboardInterrupt, SystemExit, GeneratorExit), and anything one
// of the host's signal handlers raised (its traceback passes through the
// handler's code), whatever its type: that is the host's own, and leaves
// the call once. GIL held.
bool is_ordinary_failure(const pybind11::error_already_set& e);

}  // namespace vexto
